// The MSFS bridge against a stand-in SimConnect client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/formats/wire_json.hpp"
#include "msfs/msfs.hpp"
#include "msfs/msfs_tables.hpp"
#include "support/fake_simconnect.hpp"
#include "support/log_capture.hpp"

namespace panelora::msfs {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Trigger = test::FakeSimConnect::Trigger;

// Marks a missing empty weight in the payload cases and serves as an unusable input for
// set_simvar.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The test and the helper share one fake client: the test sets variables and failures on it, calls
// the helper, then reads back what the fake recorded. The helper starts out disconnected, so each
// test decides when to connect.
class MsfsHelperTest : public ::testing::Test {
  protected:
    // A failed ASSERT leaves only this function; the calling test would carry on and report
    // further errors.
    void connect() { ASSERT_TRUE(helper.connect()); }

    // The record member as clients read it, or "absent".
    std::string member(const Json& record, const char* key) {
        // Comparing the wire text tells apart values that compare loosely as numbers, such as 1.0
        // and true, and also shows the rounding.
        return record.contains(key) ? core::to_wire_json(record[key]) : "absent";
    }

    std::shared_ptr<test::FakeSimConnect> sim = std::make_shared<test::FakeSimConnect>();
    MsfsHelper helper{sim};
};

TEST_F(MsfsHelperTest, ConnectFindsEveryVariableAndEventOfTheTables) {
    test::CapturedLog log;
    EXPECT_TRUE(helper.connect());
    EXPECT_TRUE(helper.connected());
    EXPECT_TRUE(log.contains("Connected to MSFS SimConnect"));
    EXPECT_EQ(sim->requester_time(), 2000);

    std::vector<std::string> variables;
    for (const MsfsRow& row : MSFS_MAPPING) {
        variables.emplace_back(row.name);
    }
    std::vector<std::string> events;
    for (const MsfsRow& row : MSFS_COMMANDS) {
        events.emplace_back(row.name);
    }
    // Equality includes the order, so connecting looks up the rows in table order, each once.
    EXPECT_EQ(sim->found_variables(), variables);
    EXPECT_EQ(sim->found_events(), events);
    // The lists above come from the same tables as the lookups, so an edited table would still
    // match itself. The fixed counts and sampled rows catch a lost or moved entry.
    EXPECT_EQ(variables.size(), 42u);
    EXPECT_EQ(events.size(), 21u);
    EXPECT_EQ(MSFS_MAPPING.front().key, "icao");
    EXPECT_EQ(MSFS_MAPPING[20].name, "FUEL TANK RIGHT MAIN QUANTITY") << "second column";
    EXPECT_EQ(MSFS_MAPPING.back().key, "gps_drives_nav");
    EXPECT_EQ(MSFS_COMMANDS[11].key, "set_spd") << "second column";
    EXPECT_EQ(MSFS_COMMANDS.back().name, "THROTTLE_SET");
}

TEST_F(MsfsHelperTest, ConnectFailsSilentlyWithoutLibraryOrSimulator) {
    test::CapturedLog log;
    // Without a client the helper stays usable: it reports the library as unavailable and returns
    // empty records.
    MsfsHelper without_library(nullptr);
    EXPECT_FALSE(without_library.library_available());
    EXPECT_FALSE(without_library.connect());
    EXPECT_TRUE(without_library.get_data().empty());

    sim->set_reachable(false);
    EXPECT_FALSE(helper.connect());
    EXPECT_FALSE(helper.connected());
    EXPECT_TRUE(helper.get_data().empty());
    // Failed attempts leave no log lines, so trying again and again does not fill the log.
    EXPECT_THAT(log.lines(), IsEmpty());

    sim->set_reachable(true);
    EXPECT_TRUE(helper.connect());
}

TEST_F(MsfsHelperTest, ValuesAreConvertedByTheirKey) {
    // Percentages become fractions (50 gives 0.5) and pounds become kilograms (100000 * 0.453592 =
    // 45359.2). Altitude is rounded to two decimals while fuel keeps more, as 4.53592 shows.
    // Switches are true for any value tried here other than zero, even 0.5. Text loses trailing
    // zero bytes and white space; bytes that are not UTF-8 appear in the form of a Python bytes
    // literal, double-quoted here because of the apostrophe. The empty weight is kept out of the
    // record.
    const struct {
        const char* variable;
        SimValue value;
        const char* key;
        const char* expected;  // wire JSON, or "absent"
    } cases[] = {
        {"FLAPS HANDLE PERCENT", 50.0, "flaps", "0.5"},
        {"SPOILERS HANDLE POSITION", 100.0, "sbrake", "1.0"},
        {"TOTAL WEIGHT", 100000.0, "gw", "45359.2"},
        {"FUEL TOTAL QUANTITY WEIGHT", 1000.0, "fuel_total", "453.592"},
        {"FUEL TANK LEFT MAIN QUANTITY", 10.0, "fuel1", "4.53592"},
        {"INDICATED ALTITUDE", 12345.678, "alt", "12345.68"},
        {"AIRSPEED INDICATED", 0.125, "spd", "0.12"},  // halfway: to even
        {"GEAR HANDLE POSITION", 1.0, "gear", "1.0"},
        {"AUTOPILOT MASTER", 1.0, "ap", "true"},
        {"GPS DRIVES NAV1", 0.0, "gps_drives_nav", "false"},
        {"MASTER CAUTION ACTIVE", 0.5, "warn", "true"},
        {"ATC MODEL", std::string("A320\0\0\0 \n", 10), "icao", R"("A320")"},
        {"ATC MODEL", std::string("\xff\x00 A'", 5), "icao", R"("b\"\\xff\\x00 A'\"")"},
        {"ATC MODEL", std::string("Caf\xc3\xa9"), "icao", R"("Caf\u00e9")"},
        {"VERTICAL SPEED", SimValue{}, "vvi", "absent"},
        {"EMPTY WEIGHT", 5000.0, "empty_weight", "absent"},
    };
    connect();
    for (const auto& c : cases) {
        // Values stay set from one case to the next, so a check should look only at the member of
        // its own case.
        sim->set_value(c.variable, c.value);
        const Json record = helper.get_data();
        EXPECT_EQ(member(record, c.key), c.expected) << c.variable;
        EXPECT_EQ(record["sim_type"], "msfs");
    }
}

TEST_F(MsfsHelperTest, PayloadIsGrossLessEmptyLessFuelAndNeverNegative) {
    // Undoes the helper's conversion, so the cases can be written in kilograms while the simulator
    // delivers pounds.
    const double per_kilogram = 1 / 0.453592;  // pounds
    // 70000 - 40000 - 20000 leaves 10000. The second case comes to -5000 and is raised to zero.
    // Without an empty weight the payload is left out rather than computed from a guess.
    const struct {
        double gross, empty, fuel;  // kilograms
        const char* expected;
    } cases[] = {
        {70000, 40000, 20000, "10000.0"},
        {60000, 40000, 25000, "0.0"},
        {60000, NaN, 25000, "absent"},  // no empty weight
    };
    connect();
    for (const auto& c : cases) {
        sim->set_value("TOTAL WEIGHT", c.gross * per_kilogram);
        sim->set_value("FUEL TOTAL QUANTITY WEIGHT", c.fuel * per_kilogram);
        if (std::isnan(c.empty)) {
            // The value of the previous case would otherwise still be there and give a payload.
            sim->clear_value("EMPTY WEIGHT");
        } else {
            sim->set_value("EMPTY WEIGHT", c.empty * per_kilogram);
        }
        EXPECT_EQ(member(helper.get_data(), "payload"), c.expected) << c.gross << " " << c.empty;
    }
}

TEST_F(MsfsHelperTest, ModeTextsFollowTheAutopilotFlags) {
    // With the autopilot or flight director on, a glideslope wins over altitude hold, and ROL and
    // PIT fill in where no other mode is active. Magenta needs NAV as the lateral mode with the
    // GPS driving it; the GPS flag alone changes nothing when both systems are off, and the texts
    // are then empty.
    const struct {
        std::vector<std::string_view> on;  // record keys whose variables are on
        const char* lateral;
        const char* vertical;
        const char* lateral_color;
    } cases[] = {
        {{"ap", "ap_apr", "ap_gs", "vert_mode"}, "LOC", "GS", "green"},
        {{"ap", "ap_apr", "vert_mode"}, "LOC", "ALT", "green"},
        {{"ap", "ap_nav", "gps_drives_nav"}, "NAV", "PIT", "magenta"},
        {{"ap", "ap_nav"}, "NAV", "PIT", "green"},
        {{"fd", "lat_mode", "ap_vs"}, "HDG", "VS", "green"},
        {{"ap", "ap_bc", "ap_flc"}, "BC", "FLC", "green"},
        {{"ap"}, "ROL", "PIT", "green"},
        {{"ap_apr", "ap_gs", "ap_nav", "gps_drives_nav"}, "", "", "green"},  // AP and FD off
        {{}, "", "", "green"},
    };
    connect();
    for (const auto& c : cases) {
        // Writes all variables for each case, zeros included, so no flag survives from the case
        // before.
        for (const MsfsRow& row : MSFS_MAPPING) {
            const bool on = std::find(c.on.begin(), c.on.end(), row.key) != c.on.end();
            sim->set_value(std::string(row.name), on ? 1.0 : 0.0);
        }
        const Json record = helper.get_data();
        const std::string name = ::testing::PrintToString(c.on);
        EXPECT_EQ(record["lat_mode_text"], c.lateral) << name;
        EXPECT_EQ(record["vert_mode_text"], c.vertical) << name;
        EXPECT_EQ(record["spd_mode_text"], "") << name;
        EXPECT_EQ(record["lat_color"], c.lateral_color) << name;
        EXPECT_EQ(record["vert_color"], "green") << name;
        EXPECT_EQ(record["spd_color"], "green") << name;
    }
}

TEST_F(MsfsHelperTest, TheCatalogueEntryOfTheModelNamesTheDisplay) {
    // The zero byte after "C172" has to be removed before the catalogue is searched, or the entry
    // would not be found. A missing model still yields a full set of display members, taken from
    // the default entry.
    const struct {
        SimValue model;
        const char* pfd_type;
        const char* name;
        const char* layout;
    } cases[] = {
        {std::string("A320"), "airbus", "Airbus A320", "GENERIC"},
        {std::string("C172\0", 5), "garmin", "Cessna 172 Skyhawk", "G1000"},
        {SimValue{}, "default", "Unknown Aircraft", "GENERIC"},
    };
    connect();
    for (const auto& c : cases) {
        sim->set_value("ATC MODEL", c.model);
        const Json record = helper.get_data();
        EXPECT_EQ(record["pfd_type"], c.pfd_type);
        EXPECT_EQ(record["readable_name"], c.name);
        EXPECT_EQ(record["layout"], c.layout);
    }
}

TEST_F(MsfsHelperTest, RecordMembersComeInTableOrderThenTheDerivedOnes) {
    // A variable without a value is left out of the record, so each one needs a value for the
    // complete order to show.
    for (const MsfsRow& row : MSFS_MAPPING) {
        sim->set_value(std::string(row.name), 1.0);
    }
    connect();
    std::vector<std::string> keys;
    const Json record = helper.get_data();
    for (const auto& [key, value] : record.items()) {
        keys.push_back(key);
    }
    std::vector<std::string> expected;
    for (const MsfsRow& row : MSFS_MAPPING) {
        // Used for the payload but not passed on to clients.
        if (row.key != "empty_weight") {
            expected.emplace_back(row.key);
        }
    }
    for (const char* key :
         {"payload", "lat_mode_text", "vert_mode_text", "spd_mode_text", "lat_color", "vert_color",
          "spd_color", "pfd_type", "readable_name", "layout", "sim_type"}) {
        expected.emplace_back(key);
    }
    EXPECT_THAT(keys, ElementsAreArray(expected));
}

TEST_F(MsfsHelperTest, AbsoluteValuesTriggerTheirEventWithAWholeNumber) {
    // Fractions are cut towards zero: -1500.5 gives -1500, where rounding down would give -1501.
    // Throttle is a fraction of full travel and is scaled before the cut, so 0.5 arrives as 8191
    // and not as 0. A type without an event, a value too large for the argument and NaN send
    // nothing; converting the last two to an integer would be undefined in C++.
    const struct {
        const char* type;
        double value;
        std::vector<Trigger> expected;
    } cases[] = {
        {"thr", 0.5, {{"THROTTLE_SET", 8191}}},
        {"alt", 12500.7, {{"AP_ALT_VAR_SET_ENGLISH", 12500}}},
        {"spd", 250.9, {{"AP_SPD_VAR_SET", 250}}},
        {"hdg", 359.99, {{"HEADING_BUG_SET", 359}}},
        {"vs", -1500.5, {{"AP_VS_VAR_SET_ENGLISH", -1500}}},
        {"pitch", 3.0, {}},
        {"alt", 1e12, {}},  // does not fit an event argument
        {"thr", NaN, {}},
    };
    connect();
    for (const auto& c : cases) {
        // Keeps the events of earlier cases out of the exact comparison below.
        sim->forget_recordings();
        helper.set_simvar(c.type, c.value);
        EXPECT_EQ(sim->triggers(), c.expected) << c.type << " " << c.value;
    }
}

TEST_F(MsfsHelperTest, CommandKeysTriggerTheirEventAndNothingElse) {
    connect();
    helper.send_command("inc_spd");
    helper.send_command("inc_spd_large");  // no event of its own
    helper.send_command("pause");
    // Command events carry no argument, hence the empty optional; the key without an event leaves
    // no trace between the two.
    EXPECT_THAT(sim->triggers(), ElementsAre(Trigger{"AP_SPD_VAR_INC", std::nullopt},
                                             Trigger{"PAUSE_TOGGLE", std::nullopt}));

    // A refused event neither throws nor ends the connection, unlike a failed read, which does
    // disconnect.
    sim->fail_triggers(true);
    helper.send_command("inc_alt");
    helper.set_simvar("alt", 1000);
    EXPECT_TRUE(helper.connected()) << "failed events are ignored";
}

TEST_F(MsfsHelperTest, NothingIsSentWhileDisconnected) {
    test::CapturedLog log;
    helper.send_command("pause");
    helper.set_simvar("alt", 10000);
    helper.set_payload(100);
    helper.set_fuel(100);
    EXPECT_THAT(sim->triggers(), IsEmpty());
    EXPECT_THAT(sim->writes(), IsEmpty());
    // Sending does not open a connection by itself; that is left to connect().
    EXPECT_EQ(sim->opened(), 0);
    EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(MsfsHelperTest, LoadGoesToThePayloadStationAndBothMainTanksInPounds) {
    connect();
    // 260 kg * 2.20462 = 573.2012 pounds, all on station 1.
    helper.set_payload(2 * 80.0 + 100);
    // Fuel is split evenly: 1000 kg * 2.20462 / 2 = 1102.31 pounds for each main tank.
    helper.set_fuel(1000);
    const auto writes = sim->writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].variable, "PAYLOAD STATION WEIGHT:1");
    EXPECT_DOUBLE_EQ(writes[0].value, 573.2012);
    EXPECT_EQ(writes[1].variable, "FUEL TANK LEFT MAIN QUANTITY");
    EXPECT_DOUBLE_EQ(writes[1].value, 1102.31);
    EXPECT_EQ(writes[2].variable, "FUEL TANK RIGHT MAIN QUANTITY");
    EXPECT_DOUBLE_EQ(writes[2].value, 1102.31);

    const Json record = helper.get_data();
    // Variables used for writing also turn up in later records, in pounds and rounded to two
    // decimals, so 573.2012 reads as 573.2.
    EXPECT_EQ(member(record, "payload_1"), "573.2");
    EXPECT_EQ(member(record, "fuel_left"), "1102.31");
    EXPECT_EQ(member(record, "fuel_right"), "1102.31");
    EXPECT_EQ(member(record, "fuel1"), member(record, "fuel2")) << "the same tanks, in kilograms";

    // A second load reuses the variables.
    helper.set_payload(0);
    EXPECT_EQ(member(helper.get_data(), "payload_1"), "0.0");
    const auto found = sim->found_variables();
    // Looking the variable up again on each load would raise this count.
    EXPECT_EQ(std::count(found.begin(), found.end(), "PAYLOAD STATION WEIGHT:1"), 1);
}

TEST_F(MsfsHelperTest, RefusedLoadWritesAreLogged) {
    connect();
    sim->fail_writes(true);
    // Starts after connect(), whose own message would upset the exact list of lines below.
    test::CapturedLog log;
    helper.set_payload(100);
    helper.set_fuel(100);
    // Fuel gives one line, not two: the refused left tank ends the call before the right one is
    // reported.
    EXPECT_THAT(log.lines(),
                ElementsAre("Error setting payload: write of PAYLOAD STATION WEIGHT:1 refused",
                            "Error setting fuel: write of FUEL TANK LEFT MAIN QUANTITY refused"));
    EXPECT_TRUE(helper.connected());
}

TEST_F(MsfsHelperTest, AFailedReadDisconnectsAndTheNextConnectOpensANewConnection) {
    connect();
    helper.set_payload(100);
    // A failed read is taken as the loss of the connection: the record is empty, and until the
    // next connect() commands are dropped too.
    sim->fail_reads(true);
    EXPECT_TRUE(helper.get_data().empty());
    EXPECT_FALSE(helper.connected());
    EXPECT_TRUE(helper.get_data().empty()) << "no read while disconnected";
    helper.send_command("pause");
    EXPECT_THAT(sim->triggers(), IsEmpty());

    sim->fail_reads(false);
    EXPECT_TRUE(helper.connect());
    EXPECT_EQ(sim->opened(), 2);
    EXPECT_EQ(sim->closed(), 0) << "the old connection is not closed first";
    EXPECT_EQ(sim->live_connections(), 1) << "but it is released once the new one is up";
    // The payload variable moved to the new connection along with the others.
    EXPECT_EQ(member(helper.get_data(), "payload_1"), "220.46");
    EXPECT_TRUE(helper.connected());
}

TEST_F(MsfsHelperTest, DisconnectClosesTheConnectionAndIgnoresFailures) {
    connect();
    helper.disconnect();
    EXPECT_FALSE(helper.connected());
    EXPECT_EQ(sim->closed(), 1);
    EXPECT_EQ(sim->live_connections(), 0);
    // A second disconnect does nothing, so callers need not check the state first.
    helper.disconnect();
    EXPECT_EQ(sim->closed(), 1) << "nothing left to close";

    connect();
    // Even when closing fails, the helper gives up its connection and counts as disconnected, so a
    // broken session cannot block a later connect().
    sim->fail_close(true);
    helper.disconnect();
    EXPECT_FALSE(helper.connected());
    EXPECT_EQ(sim->live_connections(), 0) << "released all the same";
}

}  // namespace
}  // namespace panelora::msfs
