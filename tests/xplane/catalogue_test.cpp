#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/formats/text.hpp"
#include "xplane/aircraft_data.hpp"
#include "xplane/aircraft_datarefs.hpp"
#include "xplane/aircraft_presets.hpp"

namespace panelora::xplane {
namespace {

using ::testing::ElementsAre;

// Blanks are trimmed and case is ignored, so " a20n " finds the A320neo. An unknown designator
// keeps its own upper-case text as the name, with the default type: xyz1 becomes XYZ1. Blank input
// gives "Unknown Aircraft".
TEST(IcaoCatalogueTest, LooksUpDesignatorsAndFallsBackToDefault) {
    const struct {
        const char* icao;
        const char* type;
        const char* name;
    } cases[] = {
        {" a20n ", "airbus", "Airbus A320neo"},
        {"B77W", "boeing", "Boeing 777-300ER"},
        {"MD11", "boeing", "McDonnell Douglas MD-11"},
        {"E55P", "garmin", "Embraer Phenom 300"},
        {"E35L", "embraer", "Embraer Legacy 650"},
        {"C25A", "garmin", "Cessna Citation CJ4"},
        {"C750", "default", "Cessna Citation X"},
        {"BE9L", "default", "Beechcraft King Air C90"},
        {"DH8D", "q400", "Dash 8 Q400"},
        {"DH8C", "default", "Dash 8 Q300"},
        {"AT75", "default", "ATR 72-500"},
        {"KODI", "garmin", "Daher Kodiak 100"},
        {"H125", "default", "Airbus H125 (AS350)"},
        {"CONC", "default", "Concorde"},
        {"xyz1", "default", "XYZ1"},
        {"", "default", "Unknown Aircraft"},
        {"   ", "default", "Unknown Aircraft"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_aircraft_data(c.icao), (core::AircraftRecord{c.type, c.name}))
            << "'" << c.icao << "'";
    }
}

TEST(IcaoCatalogueTest, HoldsEveryFamilyWithItsSize) {
    // The keys are views, valid only as long as the catalogue's own text exists.
    std::map<std::string_view, int> family_sizes;
    std::set<std::string_view> designators;
    for (const IcaoEntry& entry : AIRCRAFT_ICAO_MAP()) {
        // insert() reports false in second when the designator is already there, which exposes a
        // duplicate.
        EXPECT_TRUE(designators.insert(entry.icao).second) << entry.icao;
        EXPECT_GE(entry.icao.size(), 2u);
        EXPECT_LE(entry.icao.size(), 5u);
        // Lowering a designator must change it, so each needs at least one capital letter; one
        // made only of digits would fail.
        EXPECT_EQ(core::to_lower(entry.icao) != std::string(entry.icao), true)
            << "upper case: " << entry.icao;
        EXPECT_FALSE(entry.name.empty());
        ++family_sizes[entry.type];
    }
    // The family sizes below add up to this total: 19 + 33 + 72 + 9 + 20 + 1 = 154. A new entry
    // changes both.
    EXPECT_EQ(designators.size(), 154u);
    EXPECT_EQ(family_sizes, (std::map<std::string_view, int>{{"airbus", 19},
                                                             {"boeing", 33},
                                                             {"default", 72},
                                                             {"embraer", 9},
                                                             {"garmin", 20},
                                                             {"q400", 1}}));
}

TEST(PresetsTest, ListsAndLooksUpPresets) {
    EXPECT_THAT(get_all_manufacturers(),
                ElementsAre("Airbus", "Boeing", "Garmin", "Generic", "Honeywell"));
    // The order is that of text, not of numbers, so G500 comes after G3000.
    EXPECT_THAT(get_all_panel_types(),
                ElementsAre("EFIS", "EICAS", "G1000", "G3000", "G500", "G5000", "G600", "Generic",
                            "Primus Apex", "Primus Elite", "Primus Epic"));
    EXPECT_EQ(get_preset_for_icao("b738"), (AircraftPreset{"B738", "Boeing", "EICAS", "ZIBO"}));
    EXPECT_EQ(get_preset_for_icao("E190")->editor, XCRAFTS_AUTHOR);
    // A20N is known to the aircraft catalogue but has no preset. This lookup then returns nothing,
    // where get_aircraft_data() would fall back to a default.
    EXPECT_EQ(get_preset_for_icao("A20N"), std::nullopt);
    EXPECT_EQ(get_preset_for_icao(""), std::nullopt);
    EXPECT_EQ(COMMON_AIRCRAFT().size(), 16u);
}

TEST(DatarefCatalogueTest, TablesKeepTheirSourcesOrderWithoutDuplicates) {
    const NameCatalogue& datarefs = COMMON_DATAREFS();
    // An assertion, because the checks below index from the end and would run out of bounds on an
    // empty table.
    ASSERT_GT(datarefs.size(), 7000u);
    EXPECT_EQ(datarefs.name(0), "sim/aircraft/autopilot/vvi_step_ft") << "DataRefs.txt comes first";
    EXPECT_EQ(datarefs.name(datarefs.size() - 1),
              "FlyWithLua/SimLoadManager/loadsheet/actual_payload");
    EXPECT_EQ(datarefs.description(datarefs.size() - 1), "Float");
    EXPECT_EQ(datarefs.description(datarefs.size() - 2), "Int");
    // A name without a description yields an empty text.
    EXPECT_EQ(datarefs.description(0), "");

    const NameCatalogue& commands = COMMON_COMMANDS();
    EXPECT_EQ(commands.name(0), "sim/none/none");
    // Counting from the end keeps this check valid however many commands come before.
    EXPECT_EQ(commands.name(commands.size() - 9), "FlyWithLua/SimloadManager/ImportSimbrief");
    EXPECT_EQ(commands.description(commands.size() - 9), "Import SimBrief Data");

    std::vector<std::string_view> families;
    for (const NameCatalogue& family : AIRCRAFT_DATAREFS()) {
        families.push_back(family.family());
        // A fresh set for each family: names must be unique within a family, while two families
        // may share one.
        std::set<std::string_view> names;
        for (std::size_t i = 0; i < family.size(); ++i) {
            EXPECT_TRUE(names.insert(family.name(i)).second) << family.name(i);
            // Names under "sim/" are kept out of the aircraft families.
            EXPECT_FALSE(family.name(i).starts_with("sim/"));
        }
    }
    EXPECT_THAT(families, ElementsAre("Aerobask Phenom 300", "FlyJSim Q4XP", "Laminar A330",
                                      "Toliss Airbus", "XCrafts E-Jets", "Zibo 737"));
    EXPECT_EQ(AIRCRAFT_COMMANDS().size(), 6u);

    std::set<std::string_view> common;
    for (std::size_t i = 0; i < datarefs.size(); ++i) {
        EXPECT_TRUE(common.insert(datarefs.name(i)).second) << datarefs.name(i);
    }
    EXPECT_TRUE(common.contains("sim/cockpit2/controls/gear_handle_down"));
}

TEST(CatalogueSearchTest, FindsNamesHoldingEveryWordInAnyCase) {
    // The query is split into words, and a name matches when it holds them all, wherever they
    // stand and in any case.
    const auto results = search_catalogue("GEAR handle");
    ASSERT_FALSE(results.empty());
    EXPECT_LE(results.size(), SEARCH_RESULT_LIMIT);
    for (const std::string& name : results) {
        const std::string lowered = core::to_lower(name);
        EXPECT_TRUE(core::contains(lowered, "gear") && core::contains(lowered, "handle")) << name;
    }
    // The result list is cut at a limit, so this also shows that the well-known name comes early
    // enough to survive the cut.
    EXPECT_NE(std::find(results.begin(), results.end(), "sim/cockpit2/controls/gear_handle_down"),
              results.end());
    EXPECT_EQ(search_catalogue("handle gear"), results) << "word order does not matter";
    EXPECT_TRUE(search_catalogue("no-such-dataref-anywhere").empty());
}

TEST(CatalogueSearchTest, StopsAfterTheLimitInCatalogueOrder) {
    // A blank query has no words to miss, so every name matches and the result is simply the start
    // of the catalogue, up to the limit.
    const auto everything = search_catalogue("   ");
    ASSERT_EQ(everything.size(), SEARCH_RESULT_LIMIT);
    EXPECT_EQ(everything.front(), COMMON_DATAREFS().name(0));
    EXPECT_EQ(everything.back(), COMMON_DATAREFS().name(SEARCH_RESULT_LIMIT - 1));
    EXPECT_EQ(search_catalogue("sim").size(), SEARCH_RESULT_LIMIT);

    // Aircraft commands come before aircraft datarefs.
    EXPECT_THAT(
        search_catalogue("B738/autopilot/CMD_A"),
        ElementsAre("laminar/B738/autopilot/cmd_a_press", "laminar/B738/autopilot/cmd_a_pos",
                    "laminar/B738/autopilot/cmd_a_status"));
    // This name contains a space itself. The query splits into "int_" and "buzzer", and both words
    // occur in the name, so it is still found.
    EXPECT_THAT(search_catalogue("int_ buzzer"),
                ::testing::Contains("laminar/A333/sound/int_ buzzer"));
    // Aircraft datarefs and commands are searched too, so the candidates outnumber the two common
    // tables together.
    EXPECT_GT(search_candidate_count(), COMMON_DATAREFS().size() + COMMON_COMMANDS().size());
}

}  // namespace
}  // namespace panelora::xplane
