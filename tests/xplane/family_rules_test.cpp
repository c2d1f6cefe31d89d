/*
 * Follows a telemetry record through the rules that turn aircraft-specific flags into common mode
 * texts, targets and colours. Detection flags in the state choose the rule, and a FamilyMemory
 * carries flags and targets from one reply to the next, since a reply may hold only part of the
 * values. Tests of remembering pass the same memory twice; the others start with a fresh one so
 * that nothing leaks in.
 */
#include "xplane/family_rules.hpp"

#include <gtest/gtest.h>

namespace panelora::xplane {
namespace {

// The texts (and the colours) a record ends with after the family rule and the target memory.
Json apply(const core::State& state, FamilyMemory& memory, Json record) {
    // The record is taken by value, so the steps edit a copy and the caller's input stays intact.
    // The colours come last, when the texts are settled.
    apply_family_rules(record, state, memory);
    apply_target_memory(record, memory);
    add_mode_colours(record, state.XCRAFTS_DETECTED);
    return record;
}

// A dash marks a text that is absent, while nothing between the bars marks one that is present but
// empty. So "||" and "-|-|-" are different results.
std::string texts(const Json& record) {
    return record.value("lat_mode_text", "-") + "|" + record.value("vert_mode_text", "-") + "|" +
           record.value("spd_mode_text", "-");
}

TEST(FamilyRulesTest, ZiboFlagsAreRememberedAcrossReplies) {
    core::State state;
    FamilyMemory memory;
    state.ZIBO_DETECTED = true;
    // With LNAV set and no vertical flag seen, the vertical text falls back to PITCH.
    const Json first =
        apply(state, memory, {{"zibo_cmd_a", 1}, {"zibo_lnav", 1}, {"zibo_target_alt", 12000.0}});
    EXPECT_EQ(first["ap"], true);
    EXPECT_EQ(first["target_alt"], 12000.0);
    EXPECT_EQ(texts(first), "LNAV|PITCH|-");
    // This reply carries nothing but the speed, so the texts and the altitude target can only come
    // from the memory.
    const Json later = apply(state, memory, {{"spd", 250.0}});
    EXPECT_EQ(texts(later), "LNAV|PITCH|-") << "flags are remembered";
    EXPECT_EQ(later["target_alt"], 12000.0) << "targets are remembered";

    // A separate memory is needed, because the LNAV flag remembered above would still be in force.
    // The single approach flag then sets both texts, APP and GS.
    core::State approach;
    FamilyMemory approach_memory;
    approach.ZIBO_DETECTED = true;
    EXPECT_EQ(texts(apply(approach, approach_memory, {{"zibo_app", 1}})), "APP|GS|-");
}

TEST(FamilyRulesTest, EachFamilyNamesItsModes) {
    // ToLiss flags that were never seen read as selected, not managed. A Phenom without ph_hnav
    // gets no lateral text. A Q4XP lateral code of 1.5 falls back to ROL. Under the default rule
    // the texts go empty when autopilot and flight director are both off, and an armed altitude
    // adds ALTS to the vertical mode.
    const struct {
        const char* family;
        Json record;
        const char* texts;
    } cases[] = {
        {"toliss", {{"toliss_hdg_managed", 1}, {"toliss_alt_managed", 0}}, "NAV|SEL|SEL"},
        {"toliss", {{"toliss_spd_managed", 1}}, "HDG|SEL|MGD"},
        {"phenom", {{"ph_hnav", 2}}, "LNAV|ALT|-"},
        {"phenom", {{"ph_hnav", 0}}, "ROL|ALT|-"},
        {"phenom", {{"spd", 100.0}}, "-|ALT|-"},
        {"q4xp", {{"lat_mode", 3.0}, {"vert_mode", 9.0}}, "LOC|IAS|-"},
        {"q4xp", {{"lat_mode", 1.5}, {"vert_mode", 2.0}}, "ROL|ALT|-"},
        {"default", {{"ap", false}, {"fd", false}, {"lat_mode", 2.0}}, "||"},
        {"default",
         {{"fd", true}, {"lat_mode", 2.0}, {"vert_mode", 5.0}, {"alt_armed", 1.0}},
         "LNAV|FLC ALTS|-"},
        {"default", {{"ap", true}, {"lat_mode", 7.0}, {"vert_mode", 4.0}}, "|VS|-"},
        {"default", {{"ap", true}}, "ROL|PIT|-"},
    };
    for (const auto& c : cases) {
        // Fresh for each case, or flags remembered from one would change the next.
        core::State state;
        FamilyMemory memory;
        const std::string family = c.family;
        // For "default" none of these flags is set, and that is what selects the default rule.
        state.TOLISS_DETECTED = family == "toliss";
        state.PHENOM_DETECTED = family == "phenom";
        state.Q4XP_DETECTED = family == "q4xp";
        const Json record = apply(state, memory, c.record);
        EXPECT_EQ(texts(record), c.texts) << c.family << " " << c.record.dump();
        // Green holds even where the lateral text is empty or absent.
        EXPECT_EQ(record["lat_color"], "green");
    }
}

TEST(FamilyRulesTest, TolissAutothrottleAndAutopilot) {
    core::State state;
    FamilyMemory memory;
    state.TOLISS_DETECTED = true;
    const Json record =
        apply(state, memory, {{"toliss_athr", 1}, {"toliss_ap2", 1}, {"toliss_target_hdg", 90.0}});
    EXPECT_EQ(record["autothrottle"], true);
    EXPECT_EQ(record["ap"], true);
    EXPECT_EQ(record["target_hdg"], 90.0);
    // The memory stores the flag under its short key, without the family prefix.
    EXPECT_EQ(memory.toliss.at("athr"), 1);
    EXPECT_FALSE(apply(state, memory, {{"toliss_athr", 0}}).contains("autothrottle"))
        << "never sent as false";
}

TEST(FamilyRulesTest, XCraftsModesReplaceXPlanesAndTurnMagenta) {
    core::State state;
    FamilyMemory memory;
    state.XCRAFTS_DETECTED = true;
    // The record carries both sets of codes. X-Plane's 2 and 5 are overwritten by the aircraft's
    // own: 22 gives LNAV, 16 gives ALT and speed code 13 gives SPDE.
    const Json record = apply(state, memory,
                              {{"lat_mode", 2.0},
                               {"vert_mode", 5.0},
                               {"xc_lat_mode", 22},
                               {"xc_vert_mode", 16},
                               {"xc_spd_mode", 13},
                               {"xc_at_active", 1},
                               {"xc_alt_target", 31000.0}});
    EXPECT_EQ(texts(record), "LNAV|ALT|SPDE");
    EXPECT_EQ(record["lat_mode"], 22);
    EXPECT_EQ(record["vert_mode"], 16);
    EXPECT_EQ(record["target_alt"], 31000.0);
    EXPECT_EQ(record["autothrottle"], true);
    EXPECT_EQ(record["lat_color"], "magenta");
    EXPECT_EQ(record["vert_color"], "magenta");
    EXPECT_EQ(record["spd_color"], "magenta");

    // The lateral code is missing here, so LNAV comes from the memory. Vertical code 0 and speed
    // code 7 have no text, and the vertical colour drops back to green even though the aircraft is
    // still an XCrafts.
    const Json level = apply(state, memory, {{"xc_vert_mode", 0}, {"xc_spd_mode", 7}});
    EXPECT_EQ(texts(level), "LNAV|-|-");
    EXPECT_EQ(level["vert_mode"], 0);
    EXPECT_EQ(level["vert_color"], "green");
}

TEST(FamilyRulesTest, DefaultRuleKeepsTargetsAndDropsTheXCraftsBug) {
    core::State state;
    FamilyMemory memory;
    Json first = apply(state, memory,
                       {{"target_alt", 5000.0},
                        {"target_spd", 120.0},
                        {"xc_hdg_target", 3.0},
                        {"alt_armed", 0.0}});
    EXPECT_FALSE(first.contains("xc_hdg_target"));
    // The number 0.0 from the reply has become a real boolean.
    EXPECT_EQ(first["alt_armed"], false);
    // Only the actual speed arrives. It must not disturb the speed target, which stays at 120 and
    // is filled in again together with the altitude.
    const Json second = apply(state, memory, {{"spd", 118.25}});
    EXPECT_EQ(second["target_alt"], 5000.0);
    EXPECT_EQ(second["target_spd"], 120.0);
    EXPECT_FALSE(second.contains("target_hdg")) << "a target never seen stays absent";
}

}  // namespace
}  // namespace panelora::xplane
