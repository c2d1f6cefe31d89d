#include "xplane/telemetry_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/formats/wire_json.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "xplane/dataref_table.hpp"

namespace panelora::xplane {
namespace {

// Each pair takes eight bytes after the five-byte header, a 32-bit id and then a float. The second
// pair therefore has its id at offset 13 and its value at 17. The bytes are copied in the byte
// order of the machine.
Datagram rref(const std::vector<RrefValue>& pairs) {
    Datagram datagram(5 + 8 * pairs.size());
    std::memcpy(datagram.data(), "RREF,", 5);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        std::memcpy(datagram.data() + 5 + 8 * k, &pairs[k].id, 4);
        std::memcpy(datagram.data() + 9 + 8 * k, &pairs[k].value, 4);
    }
    return datagram;
}

// The datagram holds just the characters, with no terminating zero, so the reader has to go by the
// length.
Datagram text(std::string_view json) {
    Datagram datagram(json.size());
    std::memcpy(datagram.data(), json.data(), json.size());
    return datagram;
}

// Records the reader's output in place of real clients. A test that changes a hook builds the
// reader again afterwards.
class TelemetryReaderTest : public ::testing::Test {
  protected:
    TelemetryReaderTest() {
        // Messages are stored as wire text rather than as JSON objects, so comparisons also cover
        // key order, number formatting and the replacement of non-finite values.
        hooks.broadcast = [this](const Json& message) {
            sent.push_back(core::to_wire_json(message));
        };
        hooks.reset_texture_link = [this] { ++resets; };
        reader = std::make_unique<TelemetryReader>(config, state, hooks);
    }

    core::Config config;
    core::State state;
    TelemetryReaderDeps hooks;
    std::unique_ptr<TelemetryReader> reader;
    std::vector<std::string> sent;
    int resets = 0;
};

TEST(ValueClassTest, ValuesKeepTheirJsonKind) {
    // Raw values show the float widened to a double, which is why 0.3f gets its long tail.
    // Integers are cut toward zero, so -2.7 gives -2. A boolean needs more than 0.5. Both 0.125
    // and 0.375 are exact ties at two decimals and go to the even digit, 0.12 and 0.38.
    const struct {
        ValueClass value_class;
        float value;
        const char* json;
    } cases[] = {
        {ValueClass::raw, 0.3f, "0.30000001192092896"},
        {ValueClass::raw, 47.45f, "47.45000076293945"},
        {ValueClass::raw, 1.0f, "1.0"},
        {ValueClass::integer, -2.7f, "-2"},
        {ValueClass::integer, 10000.7f, "10000"},
        {ValueClass::boolean, 0.6f, "true"},
        {ValueClass::boolean, 0.5f, "false"},
        {ValueClass::two_decimals, 0.125f, "0.12"},
        {ValueClass::two_decimals, 0.375f, "0.38"},
        {ValueClass::two_decimals, 1.0f, "1.0"},
        {ValueClass::two_decimals, 250.123f, "250.12"},
    };
    for (const auto& c : cases) {
        const auto value = convert_value(c.value_class, c.value);
        ASSERT_TRUE(value);
        EXPECT_EQ(core::to_wire_json(*value), c.json) << c.value;
    }
    // NaN has no integer counterpart, so the conversion yields no value instead of an arbitrary
    // number.
    EXPECT_EQ(convert_value(ValueClass::integer, std::numeric_limits<float>::quiet_NaN()),
              std::nullopt);
}

TEST_F(TelemetryReaderTest, AFirstReplyBecomesThisRecord) {
    // Id 1 is rounded to two decimals as the speed and id 2 is cut to a whole altitude. The
    // remaining fields of the expected record are defaults that the reader adds itself.
    reader->handle_datagram(rref({{1, 250.123f}, {2, 10000.7f}}), 100.0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(
        sent[0],
        R"({"spd": 250.12, "alt": 10000, "lat_mode_text": "", "vert_mode_text": "", "spd_mode_text": "", )"
        R"("layout": "G1000", "sim_type": "xplane", "lat_color": "green", "vert_color": "green", )"
        R"("spd_color": "green"})");
    EXPECT_EQ(state.LAST_RREF_PACKET_TIME, 100.0);
    EXPECT_EQ(state.LAST_XPLANE_PACKET_TIME, 100.0);
}

TEST_F(TelemetryReaderTest, RepliesCloserThanTheThrottleAreKeptButNotSent) {
    reader->handle_datagram(rref({{1, 100.0f}}), 100.0);
    // 0.02 s after the first reply is too soon to send, but the value still enters the stored
    // data. The third reply, 0.05 s after the one that was sent, goes out again.
    reader->handle_datagram(rref({{1, 101.0f}}), 100.02);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ((*state.LAST_XPLANE_DATA.load())["spd"], 101.0);
    reader->handle_datagram(rref({{1, 102.0f}}), 100.05);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(TelemetryReaderTest, FamiliesAreDetectedByTheirIdsAndThresholds) {
    test::CapturedLog log;
    reader->handle_datagram(rref({{305, 1.0f}}), 1.0);
    EXPECT_TRUE(state.TOLISS_DETECTED);
    EXPECT_TRUE(log.contains("Toliss Aircraft Detected"));
    EXPECT_EQ((*state.LAST_XPLANE_DATA.load())["layout"], "GENERIC");
    // The value is far above the 0.1 threshold tested below, so it is the earlier ToLiss detection
    // that blocks this one.
    reader->handle_datagram(rref({{203, 5.0f}}), 2.0);
    EXPECT_FALSE(state.XCRAFTS_DETECTED) << "not while ToLiss is detected";

    // A separate state is needed because the ToLiss flag is still set in the first one.
    core::State other;
    TelemetryReader second(config, other);
    other.ZIBO_DETECTED = true;
    second.handle_datagram(rref({{203, 0.05f}}), 1.0);
    EXPECT_FALSE(other.XCRAFTS_DETECTED) << "below the 0.1 threshold";
    // One datagram both triggers the detection, which clears the Zibo flag, and delivers the
    // heading bug that is kept in the family's memory.
    second.handle_datagram(rref({{203, 0.2f}, {208, 123.5f}}), 2.0);
    EXPECT_TRUE(other.XCRAFTS_DETECTED);
    EXPECT_FALSE(other.ZIBO_DETECTED);
    EXPECT_EQ(second.family_memory().xcrafts.at("hdg_bug"), 123.5);
}

TEST_F(TelemetryReaderTest, NonFiniteValuesAreSentAsZeroButKept) {
    reader->handle_datagram(rref({{7, std::numeric_limits<float>::quiet_NaN()}}), 1.0);
    ASSERT_EQ(sent.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Zero appears on the wire, while the stored data keeps the NaN.
    EXPECT_EQ(sent[0].rfind(R"({"lat": 0.0, )", 0), 0u) << sent[0];
    EXPECT_TRUE(std::isnan((*state.LAST_XPLANE_DATA.load())["lat"].get<double>()));
}

TEST_F(TelemetryReaderTest, FlightDirectorComesFromDataRow108) {
    // A row takes 36 bytes, a 32-bit number followed by eight floats. With the header of five, the
    // second row starts at 41 and its floats at 45.
    Datagram data(5 + 36 * 2, 0);
    std::memcpy(data.data(), "DATA*", 5);
    // Row 17 comes first, so the reader has to step over a whole row before it finds 108.
    const std::int32_t rows[] = {17, 108};
    // The first float switches the flight director on, the third is the pitch and the fourth the
    // roll. The second does not appear in the message.
    const float values[] = {1.0f, 0.0f, 2.5f, -1.5f};
    std::memcpy(data.data() + 5, &rows[0], 4);
    std::memcpy(data.data() + 41, &rows[1], 4);
    std::memcpy(data.data() + 45, values, sizeof values);
    reader->handle_datagram(data, 1.0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], R"({"fd": true, "fd_pitch": 2.5, "fd_roll": -1.5, "layout": "G1000"})");
}

TEST_F(TelemetryReaderTest, TheFirstPluginDatagramIsAnAircraftChange) {
    hooks.layout_type = [](const std::string& key) -> std::optional<std::string> {
        return key == "Zibo_Co_B738" ? std::optional<std::string>() : std::nullopt;
    };
    reader = std::make_unique<TelemetryReader>(config, state, hooks);
    // Leftovers of an earlier aircraft are planted here, so that the aircraft change has something
    // to clear.
    state.ZIBO_DETECTED = true;
    reader->family_memory().xcrafts["hdg_bug"] = 12.0;
    test::CapturedLog log;
    reader->handle_datagram(
        text(
            R"({"aircraft": {"name": "B738", "icao": "b738", "author": "Zibo & Co"}, "spd": 250, "ap": 1, "gear": 1})"),
        1.0);
    ASSERT_EQ(sent.size(), 1u);
    // The speed and the autopilot value are left out of the relayed message while the gear stays.
    // The type and the readable name are added to the aircraft, whose ICAO code is passed on in
    // lower case as it came, although the log shows it in upper case.
    EXPECT_EQ(sent[0], R"({"aircraft": {"name": "B738", "icao": "b738", "author": "Zibo & Co", )"
                       R"("pfd_type": "boeing", "readable_name": "Boeing 737-800"}, "gear": 1})");
    EXPECT_TRUE(log.contains("X-Plane Plugin Connected: Zibo_Co_B738 (B738) -> Type: boeing"));
    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(state.ZIBO_DETECTED);
    EXPECT_TRUE(reader->family_memory().xcrafts.empty());
    EXPECT_EQ(state.CURRENT_AIRCRAFT_DATA.get(),
              (core::AircraftRecord{"boeing", "Boeing 737-800"}));
    EXPECT_EQ((*state.LAST_PLUGIN_INFO.load())["name"], "B738");

    // This time the author is missing and the code is in upper case, so neither difference may
    // count as a new aircraft.
    reader->handle_datagram(text(R"({"aircraft": {"name": "B738", "icao": "B738"}})"), 2.0);
    EXPECT_EQ(resets, 1) << "the same aircraft again is no change";
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(TelemetryReaderTest, TheLayoutDatabaseTypeWinsOverTheCatalogue) {
    hooks.layout_type = [](const std::string&) { return std::optional<std::string>("airbus"); };
    reader = std::make_unique<TelemetryReader>(config, state, hooks);
    test::CapturedLog log;
    reader->handle_datagram(
        text(R"({"aircraft": {"name": "E190 X", "icao": "E190", "author": "X-Crafts"}})"), 1.0);
    // The database type is named again in brackets at the end, a suffix the previous test's
    // message does not have. Punctuation in the author's name turns into an underscore in the
    // lookup key.
    EXPECT_TRUE(log.contains(
        "X-Plane Plugin Connected: X_Crafts_E190 (E190) -> Type: airbus (DB: airbus)"));
    EXPECT_EQ(state.CURRENT_AIRCRAFT_DATA.get().type, "airbus");
}

TEST_F(TelemetryReaderTest, EJetsCarryTheirFlightPlan) {
    const test::TempDir xplane;
    // The header has no equals signs around it here, so the parser must accept the bare phrase.
    test::write_file(xplane / "Log_X-Crafts_fplan.txt",
                     "FLIGHT PLAN WAYPOINTS\n1 WPT SBGR x 2400 x x x x 0 -23.4 -46.5\n"
                     "2 WPT SBRJ x 30 x x x x 180 -22.9 -43.2\n");
    hooks.running_xplane_folder = [&] {
        return std::optional<std::filesystem::path>(xplane.path());
    };
    reader = std::make_unique<TelemetryReader>(config, state, hooks);
    reader->handle_datagram(text(R"({"aircraft": {"name": "Embraer 190", "icao": "E190"}})"), 1.0);
    ASSERT_EQ(sent.size(), 1u);
    const Json message = Json::parse(sent[0]);
    ASSERT_TRUE(message.contains("flight_plan"));
    EXPECT_EQ(message["flight_plan"].size(), 2u);
    EXPECT_TRUE(state.XCRAFTS_DETECTED);

    // Either the ICAO code or the name can identify an E-Jet, but a name of just ERJ is not
    // enough. Each case gets a fresh state, since a flag raised by one would carry over to the
    // next.
    const struct {
        const char* datagram;
        bool ejet;
    } cases[] = {
        {R"({"aircraft": {"name": "Something", "icao": "E145"}})", true},
        {R"({"aircraft": {"name": "E-Jets E195-E2", "icao": ""}})", true},
        {R"({"aircraft": {"name": "ERJ", "icao": ""}})", false},
    };
    for (const auto& c : cases) {
        core::State fresh;
        TelemetryReader other(config, fresh);
        other.handle_datagram(text(c.datagram), 1.0);
        EXPECT_EQ(fresh.XCRAFTS_DETECTED.load(), c.ejet) << c.datagram;
    }
}

TEST_F(TelemetryReaderTest, OnlyObjectsOfThePluginAreRelayed) {
    // A space before the brace is tolerated. The four datagrams that follow are dropped: an
    // unknown prefix, an aircraft that is not an object, a numeric ICAO code and broken JSON.
    reader->handle_datagram(text(R"( {"weather": "fine"})"), 1.0);
    reader->handle_datagram(text("XYZ {}"), 1.0);
    reader->handle_datagram(text(R"({"aircraft": "not an object"})"), 1.0);
    reader->handle_datagram(text(R"({"aircraft": {"icao": 42}})"), 1.0);
    reader->handle_datagram(text("{broken"), 1.0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], R"({"weather": "fine"})");
}

TEST_F(TelemetryReaderTest, RandomDatagramsNeverStopTheReader) {
    // The fixed seed makes a failing run repeatable with the same standard library.
    std::mt19937 random(6);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t length = 0; length < 600; ++length) {
        for (const std::string_view prefix :
             {"", "RREF,", "DATA*", "{", "{\"aircraft\": {\"name\": "}) {
            // The buffer is first made large enough for the whole prefix and cut down afterwards.
            // A length of 3 thus leaves RRE, which covers truncated headers as well as random
            // bodies.
            Datagram datagram(std::max(length, prefix.size()));
            std::copy(prefix.begin(), prefix.end(), datagram.begin());
            for (std::size_t i = prefix.size(); i < datagram.size(); ++i) {
                datagram[i] = static_cast<std::uint8_t>(byte(random));
            }
            datagram.resize(length);
            EXPECT_NO_THROW(reader->handle_datagram(datagram, 1.0 + static_cast<double>(length)));
        }
    }
    sent.clear();
    // The loop ends at time 600, so this reply is well past the throttle and must be sent. It
    // proves that the reader still works after the noise.
    reader->handle_datagram(rref({{1, 80.0f}}), 10000.0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0])["spd"], 80.0);
}

}  // namespace
}  // namespace panelora::xplane
