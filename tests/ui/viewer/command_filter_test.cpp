/*
 * Checks the text search over command names, first on short lists made here and then on the shared
 * catalogue. A CommandFilter takes its names once, filter() returns indices into that list, and
 * name() turns an index back into text. Matching ignores case, keeps the list order and stops at
 * MATCH_LIMIT hits. The catalogue test ties the filter to the command tables it is built from.
 */
#include "ui/viewer/command_filter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/formats/text.hpp"
#include "xplane/aircraft_datarefs.hpp"

namespace panelora::ui {
namespace {

using ::testing::ElementsAreArray;

// Looks each hit up in the filter that produced it; indices from another filter would give wrong
// names.
std::vector<std::string> names_of(const CommandFilter& filter,
                                  const std::vector<std::size_t>& hits) {
    std::vector<std::string> names;
    for (const std::size_t index : hits) {
        names.push_back(filter.name(index));
    }
    return names;
}

TEST(CommandFilterTest, MatchesPartsOfNamesInAnyCaseInListOrder) {
    const CommandFilter filter({"sim/lights/landing_lights_on", "sim/Lights/Beacon_Toggle",
                                "laminar/B738/LIGHTS/taxi", "sim/gear/toggle", "sim/none/none"});
    struct Case {
        const char* query;
        std::vector<std::size_t> expected;
    };
    // Expected values are positions in the list above. "on" gives 0 (landing_lights_on), 1
    // (Beacon) and 4, where none/none holds it twice but is listed once.
    const std::vector<Case> cases = {
        {"lights", {0, 1, 2}},
        {"LIGHTS", {0, 1, 2}},
        {"Lights/b", {1}},
        {"toggle", {1, 3}},
        {"sim/lights/landing_lights_on", {0}},
        {"on", {0, 1, 4}},  // one entry per name, however often it holds the text
        {"", {0, 1, 2, 3, 4}},
        {"zz", {}},
        {"lights_on_", {}},  // past the end of the name
        {"on\nsim", {}},     // across two names
        {"none\n", {}},      // past the end of the last name
        {"sim/gear/toggle2", {}},
        {" toggle", {}},  // the text as typed, blanks included
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.query);
        EXPECT_THAT(filter.filter(test.query), ElementsAreArray(test.expected));
    }
    EXPECT_TRUE(CommandFilter({}).filter("sim").empty());
    EXPECT_TRUE(CommandFilter({}).filter("").empty());
}

TEST(CommandFilterTest, StopsAtTheLimitKeepingTheListOrder) {
    // Every third name holds "hit": the matches are the first 101 of those, in order.
    std::vector<std::string> names;
    // Multiples of three below 1000 make 334 matching names, well over the limit. The last hit
    // kept is the 101st, index 3 * 100 = 300.
    for (int i = 0; i < 1000; ++i) {
        names.push_back("cmd/" + std::to_string(i) + (i % 3 == 0 ? "/HIT" : "/miss"));
    }
    const CommandFilter filter(names);
    ASSERT_EQ(CommandFilter::MATCH_LIMIT, 101U);

    const auto hits = filter.filter("hit");
    ASSERT_EQ(hits.size(), 101U);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i], 3 * i);
    }
    const auto everything = filter.filter("");
    ASSERT_EQ(everything.size(), 101U);
    // Empty text matches every name, so the limit leaves indices 0 to 100.
    EXPECT_EQ(everything.back(), 100U);
    EXPECT_EQ(filter.filter("cmd/99").size(), 11U);  // 99 and 990..999: under the limit
}

TEST(CommandFilterTest, TheCatalogueFilterHoldsEveryCommandOnceAndNoDataref) {
    const CommandFilter& filter = catalogue_command_filter();
    EXPECT_EQ(&filter, &catalogue_command_filter()) << "built once";
    const auto commands = xplane::COMMAND_NAMES();
    ASSERT_EQ(filter.size(), commands.size());
    // Strictly more than the common commands, so commands of particular aircraft must be in the
    // list too.
    ASSERT_GT(filter.size(), xplane::COMMON_COMMANDS().size());

    std::set<std::string> seen;
    for (std::size_t i = 0; i < filter.size(); ++i) {
        // insert() reports false in second when the name was there already, which makes a
        // duplicate fail by name.
        EXPECT_TRUE(seen.insert(filter.name(i)).second) << filter.name(i);
    }
    EXPECT_EQ(filter.name(0), "sim/none/none") << "X-Plane's own commands come first";
    EXPECT_TRUE(seen.contains("laminar/B738/autopilot/cmd_a_press"));
    EXPECT_TRUE(seen.contains("toliss_airbus/park_brake_toggle"));
    EXPECT_FALSE(seen.contains("sim/cockpit2/controls/gear_handle_down")) << "a dataref";

    const auto hits = filter.filter("GEAR");
    // Without this check the loop below would pass on an empty result.
    ASSERT_FALSE(hits.empty());
    for (const std::string& name : names_of(filter, hits)) {
        EXPECT_TRUE(core::contains(core::to_lower(name), "gear")) << name;
    }
}

}  // namespace
}  // namespace panelora::ui
