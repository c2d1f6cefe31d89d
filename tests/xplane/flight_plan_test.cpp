/*
 * Feeds handwritten logs to the parser and compares the JSON array that comes back, in which
 * special points such as the top of descent stand between the waypoints they belong to. Unusable
 * lines are expected to vanish without taking the rest of the plan with them. The last two tests
 * go through the file-reading entry, which needs a config, a cache kept by the caller and the
 * X-Plane folder, and which returns nothing for an absent log but an empty array for one it
 * refuses.
 */
#include "xplane/flight_plan.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace panelora::xplane {
namespace {

// A log in the X-Crafts layout: "seq x IDENT x ALT x x x x LEN LAT LON" after the header line.
std::string log_with(const std::string& body) {
    return "X-Crafts FMS log\nroute: KSEA KPDX\n==== FLIGHT PLAN WAYPOINTS ====\n" + body;
}

// ALPHA and BRAVO share latitude 46 and lie one degree of longitude apart, so a point placed
// between them shows its fraction of the leg directly in its longitude.
const char* const THREE_WAYPOINTS =
    "1 WPT KSEA x 400 x x x x 0.0 47.0 -122.0\n"
    "2 WPT ALPHA x 30000 x x x x 100.0 46.0 -122.0\n"
    "3 WPT BRAVO x 12000 x x x x 40.0 46.0 -121.0\n";

TEST(FlightPlanTest, PlacesTheTopOfDescentOnItsLeg) {
    // The distance counts back from the named waypoint: BRAVO's leg is 40 long, so 10 before it is
    // 1 - 10/40 = 0.75 of the way, and -122 + 0.75 * 1 gives -121.25. The altitude of 99 in the
    // line is not used for this point.
    const Json plan = parse_flight_plan(log_with(
        std::string(THREE_WAYPOINTS) + ">>> TOD for waypoint: 3 Distance: 10.0 Altitude: 99\n"));
    ASSERT_EQ(plan.size(), 4u);
    EXPECT_EQ(plan[0]["ident"], "KSEA");
    EXPECT_EQ(plan[1]["ident"], "ALPHA");
    EXPECT_EQ(plan[3]["ident"], "BRAVO");
    EXPECT_EQ(plan[3], Json({{"seq", 3},
                             {"ident", "BRAVO"},
                             {"lat", 46.0},
                             {"lon", -121.0},
                             {"alt", 12000.0},
                             {"len", 40.0},
                             {"type", "WPT"}}));
    // Three quarters of the way from ALPHA to BRAVO, at ALPHA's altitude.
    EXPECT_EQ(plan[2], Json({{"ident", "TOD"},
                             {"lat", 46.0},
                             {"lon", -121.25},
                             {"alt", 30000.0},
                             {"type", "TOD"}}));
}

TEST(FlightPlanTest, SpecialPointsThatCannotBePlacedAreDroppedOrPinned) {
    // The first special line names KSEA, which has no leg leading to it, so the point is pinned to
    // KSEA's coordinates with its own altitude of 9000. The lines after it are dropped one by one,
    // down to a waypoint whose altitude is a word.
    const Json plan = parse_flight_plan(log_with(
        "1 WPT KSEA x 400 x x x x 0.0 47.0 -122.0\n"
        "2 WPT SHORT x 5000 x x x x 0.05 46.0 -122.0\n"
        ">>> TOC for waypoint: 1 Distance: 5 Altitude: 9000\n"    // on the first waypoint
        ">>> TOC for waypoint: 9 Distance: 5 Altitude: 9000\n"    // no such waypoint
        ">>> TOC for waypoint: 2 Distance 0.01 Altitude: 9000\n"  // leg too short to divide
        ">>> broken line\n"
        "7 too short\n"
        "8 WPT BAD x high x x x x 1.0 46.0 -122.0\n"
        "garbage that is no waypoint\n"));
    // KSEA, the pinned point and SHORT remain, in that order: a point on the first waypoint comes
    // after it, not before.
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(
        plan[1],
        Json({{"ident", "TOC"}, {"lat", 47.0}, {"lon", -122.0}, {"alt", 9000.0}, {"type", "TOC"}}));
    EXPECT_EQ(plan[2]["ident"], "SHORT");
    EXPECT_EQ(plan[2]["len"], 0.05);
}

TEST(FlightPlanTest, ToleratesHostileText) {
    EXPECT_EQ(parse_flight_plan("no header at all\n1 WPT X x 1 x x x x 1 2 3\n"), Json::array());
    EXPECT_EQ(parse_flight_plan(log_with("99999999999999999999999 WPT X x 1 2 3\n\xff\xfe\n")),
              Json::array());
    // The bytes c3 a9 form one valid UTF-8 character and must survive, while ff can never occur in
    // UTF-8, so a decoder has to skip just that byte.
    const Json plan = parse_flight_plan(log_with("1 WPT CAF\xc3\xa9\xff x 1 x x x x 1 2 3\n"));
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0]["ident"], "CAF\xc3\xa9") << "undecodable bytes are dropped";
    // Very long runs of one character would expose a parser that recurses or backtracks for each
    // character it reads.
    EXPECT_EQ(parse_flight_plan(log_with(std::string(100000, ' ') + "\n" + std::string(5000, '>'))),
              Json::array());
}

TEST(FlightPlanTest, EveryNumberOfThePlanIsFinite) {
    // "nan" and "inf" read as numbers; the plan goes to clients, which cannot read them back.
    EXPECT_EQ(parse_flight_plan(log_with("1 WPT A x nan x x x x 1 2 3\n"
                                         "2 WPT B x 1 x x x x 1 inf 3\n"
                                         "3 WPT C x 1 x x x x 1 2 -Infinity\n")),
              Json::array());
    const Json special =
        parse_flight_plan(log_with("1 WPT A x 1 x x x x 0 1 2\n2 WPT B x 1 x x x x 5 1 2\n"
                                   ">>> TOC for waypoint: 2 Distance: nan Altitude: 9\n"));
    EXPECT_EQ(special.size(), 2u) << "a special point with an unreadable distance is dropped";
    // Interpolating between the largest coordinates overflows; the result is scrubbed.
    const Json far =
        parse_flight_plan(log_with("1 WPT A x 1 x x x x 0 1.7e308 -1.7e308\n"
                                   "2 WPT B x 1 x x x x 10 -1.7e308 1.7e308\n"
                                   ">>> TOD for waypoint: 2 Distance: 5\n"));
    // The point stays in the plan, unlike the one with the unreadable distance. From 1.7e308 to
    // -1.7e308 is a step of -3.4e308, beyond the largest double of about 1.8e308, and the
    // coordinates must still come out as finite numbers.
    ASSERT_EQ(far.size(), 3u);
    EXPECT_EQ(far[1]["lat"], 0.0);
    EXPECT_EQ(far[1]["lon"], 0.0);
}

TEST(FlightPlanTest, TheLogIsParsedAgainOnlyWhenItChanges) {
    const test::TempDir xplane;
    const core::Config config;
    FlightPlanCache cache;
    EXPECT_EQ(parse_xcrafts_log(config, cache, xplane.path()), std::nullopt) << "no log yet";

    test::write_file(xplane / "Log_X-Crafts_fplan.txt", log_with(THREE_WAYPOINTS));
    // Capturing starts before the first parse, so the single line expected below covers both
    // calls, and a second reload would show up as a second line.
    test::CapturedLog log;
    const auto first = parse_xcrafts_log(config, cache, xplane.path());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 3u);
    const auto again = parse_xcrafts_log(config, cache, xplane.path());
    EXPECT_EQ(again, first);
    EXPECT_EQ(log.lines().size(), 1u) << "one reload message for one change";
    EXPECT_EQ(log.lines()[0], "X-Crafts Log changed: reloading (Size: " +
                                  std::to_string(log_with(THREE_WAYPOINTS).size()) + ")");

    // The one waypoint left shows that a changed log replaces the cached plan rather than adding
    // to it.
    test::write_file(xplane / "Log_X-Crafts_fplan.txt", log_with("1 WPT ONLY x 1 x x x x 0 1 2\n"));
    EXPECT_EQ(parse_xcrafts_log(config, cache, xplane.path())->size(), 1u);
}

TEST(FlightPlanTest, AnOversizedLogIsRefused) {
    const test::TempDir xplane;
    const core::Config config;
    FlightPlanCache cache;
    {
        // The inner block closes the stream, so the data is on disk before the log is parsed.
        // Seeking to the limit and writing one byte makes the file exactly one byte too large
        // without writing its whole content.
        std::ofstream out(xplane / "Log_X-Crafts_fplan.txt");
        out.seekp(static_cast<std::streamoff>(MAX_FLIGHT_PLAN_LOG_BYTES));
        out << 'x';
    }
    test::CapturedLog log;
    EXPECT_EQ(parse_xcrafts_log(config, cache, xplane.path()), Json::array());
    EXPECT_TRUE(log.contains("X-Crafts Log Parse Error: "));
}

}  // namespace
}  // namespace panelora::xplane
