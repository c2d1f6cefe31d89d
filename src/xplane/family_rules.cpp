/*
 * Turns the values of one telemetry reply into standard autopilot keys and flight-mode texts,
 * according to the aircraft family detected. apply_family_rules hands the record to one rule,
 * which edits it in place; rules that keep memory store the flags they find first and then derive
 * the texts from the stored ones. apply_target_memory and add_mode_colours build on that result
 * and belong after it: the first would otherwise miss targets copied from family keys, and the
 * second reads the texts. Apart from the ToLiss flags, what the rules remember shares the one
 * object memory.zibo, so a key name is the same slot for whichever rule uses it.
 */
#include "xplane/family_rules.hpp"

#include <array>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "core/formats/wire_json.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::xplane {

namespace {

constexpr std::array<std::string_view, 4> TARGETS = {"target_spd", "target_hdg", "target_alt",
                                                     "target_vs"};

// Mode numbers are compared by value: 1.0 matches 1, 1.5 matches nothing.
bool equals(const Json& value, double number) {
    return (value.is_number() && value.get<double>() == number) ||
           (value.is_boolean() && value.get<bool>() == (number == 1));
}

bool has(const Json& record, std::string_view key) {
    return record.contains(key);
}

// Gives a pointer into the object itself, or nullptr when the key is absent. A key that is present
// with a JSON null still gives a non-null pointer.
const Json* find(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A remembered value, or `fallback` when none was seen yet.
Json remembered(const FamilyMemory& memory, std::string_view key, const Json& fallback = nullptr) {
    // A stored JSON null counts as seen and comes back as null, not as the fallback.
    const Json* value = find(memory.zibo, key);
    return value != nullptr ? *value : fallback;
}

void remember(FamilyMemory& memory, std::string_view key, const Json& value) {
    memory.zibo[std::string(key)] = value;
}

// Overwrites `to` when `from` is present and leaves it alone otherwise, so a reply without the
// family's key keeps the standard one.
void copy_if_present(Json& record, std::string_view from, std::string_view to) {
    if (const Json* value = find(record, from)) {
        record[std::string(to)] = *value;
    }
}

// Looser than equals(value, 1): any non-zero number is on, so 2 is on here but does not equal 1.
// Null and text are off.
bool is_on(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    return value.is_number() && value.get<double>() != 0;
}

// Derives the texts from remembered flags, not from the record: if one reply brings zibo_lnav = 1
// and the next only zibo_cmd_a, the second record still gets "LNAV".
void zibo_rule(Json& record, FamilyMemory& memory) {
    copy_if_present(record, "zibo_target_spd", "target_spd");
    copy_if_present(record, "zibo_target_hdg", "target_hdg");
    copy_if_present(record, "zibo_target_alt", "target_alt");
    copy_if_present(record, "zibo_target_vs", "target_vs");
    // Stored without the "zibo_" prefix, under the names that the flag lambda below looks up. This
    // must come before the texts are chosen, or they would lag one reply behind.
    for (const std::string_view flag :
         {"cmd_a", "cmd_b", "lnav", "vnav", "hdg_sel", "lvl_chg", "vorloc", "app"}) {
        if (const Json* value = find(record, "zibo_" + std::string(flag))) {
            remember(memory, flag, *value);
        }
    }
    const auto flag = [&](std::string_view name) { return equals(remembered(memory, name, 0), 1); };
    // Either command flag is enough. With both off, "ap" is left as the record had it, not set to
    // false.
    if (flag("cmd_a") || flag("cmd_b")) {
        record["ap"] = true;
    }
    // The order is the priority when several flags are on. With vorloc and app both 1 the lateral
    // text is "VOR/LOC", while the vertical one below is "GS".
    record["lat_mode_text"] = flag("lnav")      ? "LNAV"
                              : flag("hdg_sel") ? "HDG SEL"
                              : flag("vorloc")  ? "VOR/LOC"
                              : flag("app")     ? "APP"
                                                : "ROLL";
    record["vert_mode_text"] = flag("vnav")      ? "VNAV"
                               : flag("lvl_chg") ? "LVL CHG"
                               : flag("app")     ? "GS"
                                                 : "PITCH";
}

// Keeps its flags as integers in memory.toliss, apart from the other families, and sets all three
// mode texts on every call, from the flags remembered so far.
void toliss_rule(Json& record, FamilyMemory& memory) {
    copy_if_present(record, "toliss_target_hdg", "target_hdg");
    copy_if_present(record, "toliss_target_vs", "target_vs");
    const std::pair<std::string_view, std::string_view> stored[] = {
        {"toliss_spd_managed", "spd_mgd"},
        {"toliss_hdg_managed", "hdg_mgd"},
        {"toliss_alt_managed", "alt_mgd"},
        {"toliss_ap1", "ap1"},
        {"toliss_ap2", "ap2"},
        {"toliss_athr", "athr"},
    };
    for (const auto& [key, name] : stored) {
        // Values that are not numbers are passed over, so the last good flag stays. The conversion
        // to int cuts off the fraction: 1.9 is stored as 1, 0.5 as 0.
        if (const Json* value = find(record, key); value != nullptr && value->is_number()) {
            memory.toliss[std::string(name)] = value->get<int>();
        }
    }
    // Uses find, not operator[], so that asking for a flag adds no entry; "athr" has none until a
    // reply brings it, and counts as off until then. Only exactly 1 is on.
    const auto flag = [&](const char* name) {
        const auto found = memory.toliss.find(name);
        return found != memory.toliss.end() && found->second == 1;
    };
    if (flag("ap1") || flag("ap2")) {
        record["ap"] = true;
    }
    if (flag("athr")) {
        record["autothrottle"] = true;
    }
    record["lat_mode_text"] = flag("hdg_mgd") ? "NAV" : "HDG";
    record["vert_mode_text"] = flag("alt_mgd") ? "MGD" : "SEL";
    record["spd_mode_text"] = flag("spd_mgd") ? "MGD" : "SEL";
}

// Works without memory: the lateral text is set only when this very reply carries ph_hnav, while
// the vertical text is "ALT" each time.
void phenom_rule(Json& record) {
    copy_if_present(record, "ph_target_spd", "target_spd");
    copy_if_present(record, "ph_target_hdg", "target_hdg");
    copy_if_present(record, "ph_target_alt", "target_alt");
    copy_if_present(record, "ph_target_vs", "target_vs");
    if (const Json* hnav = find(record, "ph_hnav")) {
        record["lat_mode_text"] = equals(*hnav, 1) ? "HDG" : equals(*hnav, 2) ? "LNAV" : "ROL";
    }
    record["vert_mode_text"] = "ALT";
}

void xcrafts_rule(Json& record, FamilyMemory& memory) {
    const Json* bug = find(record, "xc_hdg_target");
    const Json* target = find(record, "target_hdg");
    // A heading bug reading of about zero is dropped when the standard target holds a real
    // heading: bug 0.0 with target 270 loses the bug. With both near zero the bug stays, since 0
    // may then be the true heading.
    if (bug != nullptr && target != nullptr && bug->is_number() && target->is_number() &&
        std::fabs(bug->get<double>()) < 0.1 && std::fabs(target->get<double>()) > 0.1) {
        record.erase("xc_hdg_target");
    }
    copy_if_present(record, "xc_alt_target", "target_alt");
    // The generic mode numbers are discarded here and written again below from the remembered xc_
    // modes, so consumers of these two keys get the family's own numbering.
    record.erase("lat_mode");
    record.erase("vert_mode");
    for (const std::string_view key : {"xc_lat_mode", "xc_vert_mode", "xc_spd_mode"}) {
        if (const Json* value = find(record, key)) {
            remember(memory, key, *value);
        }
    }
    if (const Json* active = find(record, "xc_at_active")) {
        // Reduced to true or false before storing: only 1 counts as active, which is_on alone
        // would not ensure for a value such as 2.
        remember(memory, "xc_at_active", equals(*active, 1));
    }

    const Json lateral = remembered(memory, "xc_lat_mode", 0);
    // Known numbers are tested first and any other positive mode falls back to "ROL". Mode 0, also
    // the value before any reply has carried one, sets no text here.
    if (equals(lateral, 22)) {
        record["lat_mode_text"] = "LNAV";
    } else if (lateral.is_number() && lateral.get<double>() > 0) {
        record["lat_mode_text"] = "ROL";
    }
    record["lat_mode"] = lateral;

    const Json vertical = remembered(memory, "xc_vert_mode", 0);
    if (equals(vertical, 15)) {
        record["vert_mode_text"] = "PTH";
    } else if (equals(vertical, 16)) {
        record["vert_mode_text"] = "ALT";
    } else if (vertical.is_number() && vertical.get<double>() > 0) {
        record["vert_mode_text"] = "PIT";
    }
    record["vert_mode"] = vertical;

    // No fallback is given, so before the first speed mode arrives this is null, matches none of
    // the numbers below and leaves spd_mode_text untouched.
    const Json speed = remembered(memory, "xc_spd_mode");
    if (equals(speed, 13)) {
        record["spd_mode_text"] = "SPDE";
    } else if (equals(speed, 10)) {
        record["spd_mode_text"] = "SPD_T";
    } else if (equals(speed, 1)) {
        record["spd_mode_text"] = "FMS";
    } else if (equals(speed, 2)) {
        record["spd_mode_text"] = "MAN";
    }

    if (const Json* max_speed = find(record, "max_spd")) {
        core::debug("DEBUG: Max Speed: ", core::to_wire_json(*max_speed));
    }
    if (is_on(remembered(memory, "xc_at_active", false))) {
        record["autothrottle"] = true;
    }
    // Stored for later but not read back in this rule; default_rule reads the same two keys.
    for (const std::string_view key : {"ap", "fd"}) {
        if (const Json* value = find(record, key)) {
            remember(memory, key, *value);
        }
    }
}

// Keeps no memory, so each text is set only when this reply carries its mode number. Numbers
// outside the tables give "ROL" and "PIT".
void q4xp_rule(Json& record) {
    if (const Json* lateral = find(record, "lat_mode")) {
        record["lat_mode_text"] = equals(*lateral, 1)   ? "HDG"
                                  : equals(*lateral, 2) ? "LNAV"
                                  : equals(*lateral, 3) ? "LOC"
                                                        : "ROL";
    }
    if (const Json* vertical = find(record, "vert_mode")) {
        record["vert_mode_text"] = equals(*vertical, 1)   ? "ASEL"
                                   : equals(*vertical, 2) ? "ALT"
                                   : equals(*vertical, 3) ? "VS"
                                   : equals(*vertical, 9) ? "IAS"
                                                          : "PIT";
    }
}

// Serves aircraft of no detected family. It first stores what the reply carries, then fills the
// missing targets and picks the texts from record and memory together, so a partial reply gives a
// complete record.
void default_rule(Json& record, FamilyMemory& memory) {
    record.erase("xc_hdg_target");
    for (const std::string_view key : {"ap", "fd", "target_hdg", "target_alt", "target_spd",
                                       "target_vs", "lat_mode", "vert_mode"}) {
        if (const Json* value = find(record, key)) {
            remember(memory, key, *value);
        }
    }
    if (const Json* armed = find(record, "alt_armed")) {
        const bool on = is_on(*armed);
        // Written back as a boolean, so the record and the memory agree whatever number came in.
        record["alt_armed"] = on;
        remember(memory, "alt_armed", on);
    }
    for (const std::string_view target : TARGETS) {
        if (!has(record, target)) {
            // Null stands for "never seen": such a target stays absent from the record instead of
            // being added as null.
            if (const Json value = remembered(memory, target); !value.is_null()) {
                record[std::string(target)] = value;
            }
        }
    }
    // Looks in the record first, then in the memory, then takes the fallback.
    const auto current = [&](std::string_view key, const Json& fallback) {
        if (const Json* value = find(record, key)) {
            return *value;
        }
        return remembered(memory, key, fallback);
    };
    // Memory comes first for these three, but the loop and the alt_armed step above have already
    // stored this reply's values, so a fresh value is the one found. They are false when no reply
    // has carried them.
    const bool autopilot = is_on(remembered(memory, "ap", current("ap", false)));
    const bool director = is_on(remembered(memory, "fd", current("fd", false)));
    const bool armed = is_on(remembered(memory, "alt_armed", current("alt_armed", false)));
    const Json lateral = current("lat_mode", 0);
    const Json vertical = current("vert_mode", 0);

    // With neither autopilot nor flight director on there is no active mode to show, so the texts
    // are blanked whatever the mode numbers say.
    if (!autopilot && !director) {
        record["lat_mode_text"] = "";
        record["vert_mode_text"] = "";
        record["spd_mode_text"] = "";
        return;
    }
    // An unknown lateral number gives an empty text, whereas an unknown vertical one keeps "PIT".
    record["lat_mode_text"] = equals(lateral, 0)   ? "ROL"
                              : equals(lateral, 1) ? "HDG"
                              : equals(lateral, 2) ? "LNAV"
                              : equals(lateral, 3) ? "LOC"
                              : equals(lateral, 4) ? "APP"
                                                   : "";
    std::string vertical_text = "PIT";
    if (equals(vertical, 1) || equals(vertical, 4)) {
        vertical_text = "VS";
    } else if (equals(vertical, 2)) {
        vertical_text = "ALT";
    } else if (equals(vertical, 5) || equals(vertical, 9)) {
        vertical_text = "FLC";
    }
    // The armed altitude is added to the active mode: vertical mode 5 with alt_armed on reads "FLC
    // ALTS".
    record["vert_mode_text"] = armed ? vertical_text + " ALTS" : vertical_text;
}

// Compares whole strings, so "VOR/LOC" does not match "LOC". Anything but a string matches
// nothing.
bool one_of(const Json& text, std::initializer_list<std::string_view> magenta) {
    if (!text.is_string()) {
        return false;
    }
    const auto& value = text.get_ref<const std::string&>();
    for (const std::string_view candidate : magenta) {
        if (value == candidate) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The Phenom and Q4XP rules get no memory, so their texts depend on the current reply alone; the
// others also depend on what earlier calls stored.
void apply_family_rules(Json& record, const core::State& state, FamilyMemory& memory) {
    if (state.ZIBO_DETECTED) {
        zibo_rule(record, memory);
    } else if (state.TOLISS_DETECTED) {
        toliss_rule(record, memory);
    } else if (state.PHENOM_DETECTED) {
        phenom_rule(record);
    } else if (state.XCRAFTS_DETECTED) {
        xcrafts_rule(record, memory);
    } else if (state.Q4XP_DETECTED) {
        q4xp_rule(record);
    } else {
        default_rule(record, memory);
    }
}

// Handles each target on its own: a record with only target_alt updates that one and receives the
// other three from memory, as far as they have been seen.
void apply_target_memory(Json& record, FamilyMemory& memory) {
    for (const std::string_view target : TARGETS) {
        if (const Json* value = find(record, target)) {
            remember(memory, target, *value);
        } else if (const Json last = remembered(memory, target); !last.is_null()) {
            record[std::string(target)] = last;
        }
    }
}

void add_mode_colours(Json& record, bool xcrafts_detected) {
    // Magenta needs an X-Crafts aircraft, a text and a match in the list, so a missing text is
    // green. With such an aircraft, "LNAV" and "PIT" give a magenta lateral and a green vertical
    // colour.
    const auto colour = [&](std::string_view key, std::initializer_list<std::string_view> magenta) {
        const Json* text = find(record, key);
        return xcrafts_detected && text != nullptr && one_of(*text, magenta) ? "magenta" : "green";
    };
    const char* lat = colour("lat_mode_text", {"LNAV", "LOC", "FMS", "NAV"});
    const char* vert = colour("vert_mode_text", {"FLCH", "ALT", "VNAV", "GP", "PTH", "SPDE"});
    const char* spd = colour("spd_mode_text", {"SPDE", "FMS", "MAN", "SPD_T"});
    record["lat_color"] = lat;
    record["vert_color"] = vert;
    record["spd_color"] = spd;
}

}  // namespace panelora::xplane
