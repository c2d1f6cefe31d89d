/*
 * Turns a generic control key into X-Plane commands or one dataref write, and names the dataref
 * for an absolute value. xplane_fallback_action tests the key against fixed names and prefixes and
 * passes keys found in INC_DEC to _handle_inc_dec; handle_xplane_fallback then sends what came
 * back. Choosing only reads the state and the family memory, and sending is a separate step.
 * Increments pick their family by aircraft name first, while set_val_dataref looks at the
 * detection flags alone.
 */
#include "service/handlers/xplane_fallback.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/formats/text.hpp"

namespace panelora::service {

namespace {

// Commands per increment/decrement key; an empty text means the family has no entry.
struct IncDecRow {
    std::string_view key;
    std::string_view airbus;
    std::string_view phenom;
    std::string_view ejets;
    std::string_view generic;
};

// Rows are found by key, so their order is free. The heading rows leave the ejets column empty
// because _handle_inc_dec returns a dataref write for them before it reads that column.
constexpr std::array<IncDecRow, 14> INC_DEC = {{
    {"inc_spd", "AirbusFBW/SPDup", "aerobask/gfc700_knob_spd_up", "XCrafts/ERJ/SPD_up_1",
     "sim/autopilot/airspeed_up"},
    {"dec_spd", "AirbusFBW/SPDdown", "aerobask/gfc700_knob_spd_down", "XCrafts/ERJ/SPD_dn_1",
     "sim/autopilot/airspeed_down"},
    {"inc_spd_large", "", "", "XCrafts/ERJ/SPD_up_10", ""},
    {"dec_spd_large", "", "", "XCrafts/ERJ/SPD_dn_10", ""},
    {"inc_alt", "AirbusFBW/ALTup", "aerobask/gfc700_knob_alt_up", "XCrafts/ERJ/ALT_up_100",
     "sim/autopilot/altitude_up"},
    {"dec_alt", "AirbusFBW/ALTdown", "aerobask/gfc700_knob_alt_down", "XCrafts/ERJ/ALT_dn_100",
     "sim/autopilot/altitude_down"},
    {"inc_alt_large", "", "", "XCrafts/ERJ/ALT_up_1000", ""},
    {"dec_alt_large", "", "", "XCrafts/ERJ/ALT_dn_1000", ""},
    {"inc_hdg", "AirbusFBW/HDGup", "aerobask/gfc700_knob_hdg_up", "", "sim/autopilot/heading_up"},
    {"dec_hdg", "AirbusFBW/HDGdown", "aerobask/gfc700_knob_hdg_down", "",
     "sim/autopilot/heading_down"},
    {"inc_hdg_large", "", "", "", ""},
    {"dec_hdg_large", "", "", "", ""},
    {"inc_vs", "AirbusFBW/VSup", "aerobask/gfc700_knob_vs_up", "XCrafts/ERJ/VS_up_100",
     "sim/autopilot/vertical_speed_up"},
    {"dec_vs", "AirbusFBW/VSdown", "aerobask/gfc700_knob_vs_down", "XCrafts/ERJ/VS_dn_100",
     "sim/autopilot/vertical_speed_down"},
}};

constexpr std::string_view HEADING_BUG = "XCrafts/ERJ/MFD/Heading_Bug";

// One column for each detection flag, in the order set_val_dataref tests them, then the default.
// Only the xcrafts column is checked for emptiness, so the others need a name in every row.
struct SetValRow {
    std::string_view type;
    std::string_view xcrafts;  // empty: the X-Crafts column has no entry, the next flag decides
    std::string_view toliss;
    std::string_view zibo;
    std::string_view phenom;
    std::string_view fallback;
};

constexpr std::array<SetValRow, 3> SET_VAL = {{
    {"alt", "XCrafts/ERJ/autopilot/altitude", "AirbusFBW/APAlt",
     "laminar/B738/autopilot/mcp_alt_dial", "aerobask/gfc700_knob_alti",
     "sim/cockpit2/autopilot/altitude_dial_ft"},
    {"hdg", "", "AirbusFBW/APHDG", "laminar/B738/autopilot/mcp_hdg_dial",
     "aerobask/gfc700_knob_hdg", "sim/cockpit2/autopilot/heading_dial_deg_mag_pilot"},
    {"spd", "XCrafts/ERJ/autopilot/airspeed_target", "AirbusFBW/APSPD",
     "laminar/B738/autopilot/mcp_speed_dial_kts_mach", "aerobask/gfc700_knob_spd",
     "sim/cockpit2/autopilot/airspeed_dial_kts_mach"},
}};

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (const std::string_view part : parts) {
        if (core::contains(text, part)) {
            return true;
        }
    }
    return false;
}

// An empty name gives an action without commands, not one holding an empty command; this is how a
// missing table entry ends up sending nothing.
XplaneAction command(std::string_view name) {
    return name.empty() ? XplaneAction{} : XplaneAction{{std::string(name)}, {}};
}

}  // namespace

XplaneAction _handle_inc_dec(std::string_view key, std::string_view aircraft_name,
                             const core::State& state, const xplane::FamilyMemory& memory) {
    const auto row = std::find_if(INC_DEC.begin(), INC_DEC.end(),
                                  [&](const IncDecRow& r) { return r.key == key; });
    if (row == INC_DEC.end()) {
        return {};
    }
    std::string_view family_command;
    // The first match wins, so an aircraft with "A320" in its name uses the airbus column even
    // when XCRAFTS_DETECTED is set. A name that matches nothing leaves family_command empty.
    if (contains_any(aircraft_name, {"Airbus", "A319", "A321", "A340", "A320"})) {
        family_command = row->airbus;
    } else if (core::contains(aircraft_name, "Phenom")) {
        family_command = row->phenom;
    } else if (contains_any(aircraft_name, {"E-Jets", "E1"}) || state.XCRAFTS_DETECTED) {
        if (core::contains(key, "hdg")) {
            // The new heading is worked out from the remembered bug, which counts as 0 when none
            // is stored yet.
            const auto bug = memory.xcrafts.find("hdg_bug");
            const double current = bug == memory.xcrafts.end() ? 0.0 : bug->second;
            // The key's own text gives size and sign: "dec_hdg_large" makes 10 times -1, a step of
            // -10.
            const double step = (core::contains(key, "large") ? 10.0 : 1.0) *
                                (core::contains(key, "inc") ? 1.0 : -1.0);
            // fmod keeps the sign of its first operand, so a negative result is raised by a full
            // turn: 355 + 10 gives 5, while 5 - 10 gives -5 and then 355.
            double heading = std::fmod(current + step, 360.0);
            if (heading < 0) {
                heading += 360.0;
            }
            return XplaneAction{{},
                                std::pair<std::string, double>{std::string(HEADING_BUG), heading}};
        }
        family_command = row->ejets;
    }
    // "inc_spd_large" on an Airbus finds both the family and the generic entry empty and does
    // nothing; on an E-Jet it runs the SPD_up_10 command.
    return command(family_command.empty() ? row->generic : family_command);
}

XplaneAction xplane_fallback_action(std::string_view key, std::string_view aircraft_name,
                                    const core::State& state, const xplane::FamilyMemory& memory) {
    if (key.starts_with("FlyWithLua/")) {
        return command(key);
    }
    if (key == "pause") {
        return command("sim/operation/pause_toggle");
    }
    if (key == "ap_toggle") {
        return command("sim/autopilot/servos_toggle");
    }
    if (key == "master_warn") {
        return XplaneAction{
            {"sim/annunciator/clear_master_warning", "sim/annunciator/clear_master_caution"}, {}};
    }
    // Membership is tested against the table itself, so a new row is routed here without a further
    // change.
    if (std::any_of(INC_DEC.begin(), INC_DEC.end(),
                    [&](const IncDecRow& r) { return r.key == key; })) {
        return _handle_inc_dec(key, aircraft_name, state, memory);
    }
    if (key.starts_with("sim/")) {
        return command(key);
    }
    return {};
}

void handle_xplane_fallback(const xplane::XplaneLink& xplane, const core::State& state,
                            const xplane::FamilyMemory& memory, std::string_view key,
                            std::string_view aircraft_name) {
    const XplaneAction action = xplane_fallback_action(key, aircraft_name, state, memory);
    for (const std::string& name : action.commands) {
        xplane.send_xplane_command(name);
    }
    if (action.dataref) {
        xplane.send_xplane_dataref(action.dataref->first, action.dataref->second);
    }
}

std::optional<std::string> set_val_dataref(std::string_view type, const core::State& state) {
    // Throttle uses one dataref whatever aircraft is detected, so it is answered before the table
    // and the flags.
    if (type == "thr") {
        return "sim/cockpit2/engine/actuators/throttle_ratio_all";
    }
    const auto row = std::find_if(SET_VAL.begin(), SET_VAL.end(),
                                  [&](const SetValRow& r) { return r.type == type; });
    if (row == SET_VAL.end()) {
        return std::nullopt;
    }
    // With this flag set, "alt" returns here, but "hdg" has no entry and goes on to the later
    // flags, ending at the simulator's own heading dial when none is set.
    if (state.XCRAFTS_DETECTED && !row->xcrafts.empty()) {
        return std::string(row->xcrafts);
    }
    if (state.TOLISS_DETECTED) {
        return std::string(row->toliss);
    }
    if (state.ZIBO_DETECTED) {
        return std::string(row->zibo);
    }
    if (state.PHENOM_DETECTED) {
        return std::string(row->phenom);
    }
    return std::string(row->fallback);
}

}  // namespace panelora::service
