// The simulator-control commands and the generic fallback, driven over a real WebSocket
// connection and observed at a fake X-Plane.
#include "service/handlers/simulator_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "core/formats/wire_json.hpp"
#include "support/fake_xplane.hpp"
#include "support/log_capture.hpp"
#include "support/service_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_client.hpp"

namespace panelora::service {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A datagram as a short text: "CMND name" or "DREF path=value".
std::string describe(const std::vector<std::uint8_t>& datagram) {
    // Turns the raw bytes into text the matchers can compare. Anything that is neither a command
    // nor a dataref write of the expected size becomes "other".
    const std::string bytes(datagram.begin(), datagram.end());
    // The length 5 is given so that the zero byte after the four letters is part of the
    // comparison; without it the string would end at "CMND".
    if (bytes.starts_with(std::string("CMND\0", 5))) {
        // Drops the 5-byte prefix and the closing zero byte. For "CMND", zero, "abc", zero the
        // size is 9, so 9 - 6 = 3 characters remain: "abc".
        return "CMND " + bytes.substr(5, bytes.size() - 6);
    }
    // 509 bytes are the 5-byte prefix, a 4-byte float and a path field of 500 bytes.
    if (bytes.starts_with(std::string("DREF\0", 5)) && bytes.size() == 509) {
        float value = 0;
        // Copied rather than cast, because offset 5 need not be aligned for a float. The bytes are
        // taken in the host's order.
        std::memcpy(&value, bytes.data() + 5, 4);
        std::ostringstream text;
        // The path starts after the float at 5 + 4 = 9 and ends at the first zero byte; the
        // padding is cut off. The stream prints up to six significant digits, so 270 appears as
        // "270" and 250.7 as "250.7".
        text << "DREF " << bytes.substr(9, bytes.find('\0', 9) - 9) << "=" << value;
        return text.str();
    }
    return "other";
}

class SimulatorCommandsTest : public ::testing::Test {
  protected:
    // Same order as the members need: the fake X-Plane and the tree exist before configured()
    // reads them, and the client connects only after the service has started.
    SimulatorCommandsTest() : runner(configured()) {
        runner.probes.xplane = true;
        runner.start();
        client = std::make_unique<test::WsTestClient>(runner.ws_port());
    }

    core::Config configured() {
        core::Config config = test::loopback_config(xplane.port());
        config.SLM_RELOAD_PAUSE_SECONDS = 0.01;
        config.XPLANE_PATH_OVERRIDE = tree.path().string();
        // Creates the folder only. A test that needs the settings file writes it itself through
        // simload_settings().
        std::filesystem::create_directories(tree / "Resources" / "plugins" / "FlyWithLua" /
                                            "Modules");
        return config;
    }

    // What X-Plane receives for one message: everything up to a marker command sent after it
    // (commands of one connection are handled in order). Subscriptions are left out.
    std::vector<std::string> exchange(const Json& message) {
        // Both messages go over one connection, so whatever the first one causes arrives before
        // the marker. An empty result therefore means that nothing was sent, not that the test
        // stopped listening too early.
        client->send_json(message);
        client->send_json({{"command", "execute_command"}, {"cmd", "marker/end"}});
        std::vector<std::string> received;
        while (const auto datagram = xplane.receive(std::chrono::seconds(3))) {
            const std::string text = describe(*datagram);
            if (text == "CMND marker/end") {
                return received;
            }
            // The size is checked first so that memcmp never reads past a short datagram. Other
            // unknown datagrams are kept as "other" and make the comparison fail.
            if (!(datagram->size() >= 4 && std::memcmp(datagram->data(), "RREF", 4) == 0)) {
                received.push_back(text);
            }
        }
        // Reached when three seconds pass without a datagram before the marker has come.
        ADD_FAILURE() << "the marker never came";
        return received;
    }

    void on_ground(bool ground, Json more = Json::object()) {
        // `more` is a copy, so the caller's object stays unchanged. The stored object holds just
        // these fields, and a chocks value from an earlier call has to be passed again.
        more["xp_onground"] = ground;
        runner.state.LAST_XPLANE_DATA.store(more);
    }

    void aircraft(const std::string& name) {
        runner.state.LAST_PLUGIN_INFO.store(Json{{"name", name}, {"wpts", -1}});
    }

    std::filesystem::path simload_settings() const {
        return tree / "Resources" / "plugins" / "FlyWithLua" / "Modules" / "simload_settings.txt";
    }

    test::FakeXplane xplane;
    test::TempDir tree;
    // Declared after xplane and tree because its configuration is built from them.
    test::ServiceRunner runner;
    std::unique_ptr<test::WsTestClient> client;
};

TEST_F(SimulatorCommandsTest, GroundServicesNeedTheGround) {
    on_ground(true);
    EXPECT_THAT(exchange({{"command", "xp_toggle_jetway"}}),
                ElementsAre("CMND sim/ground_ops/jetway"));
    EXPECT_THAT(exchange({{"command", "xp_toggle_gpu"}}),
                ElementsAre("CMND sim/ground_ops/toggle_gpu_request"));
    // These two values pin the threshold: exactly 0.5 still counts as chocks removed and installs
    // them, while 0.51 counts as installed and removes them.
    on_ground(true, {{"xp_chocks_val", 0.5}});
    EXPECT_THAT(exchange({{"command", "xp_toggle_chocks"}}),
                ElementsAre("CMND sim/flight_controls/install_chocks"));
    on_ground(true, {{"xp_chocks_val", 0.51}});
    EXPECT_THAT(exchange({{"command", "xp_toggle_chocks"}}),
                ElementsAre("CMND sim/flight_controls/remove_chocks"));
    // The same key now leads to the family's own GPU command instead of the simulator's.
    runner.state.XCRAFTS_DETECTED = true;
    EXPECT_THAT(exchange({{"command", "xp_toggle_gpu"}}),
                ElementsAre("CMND XCrafts/ERJ/OPS/GPU_toggle"));

    on_ground(false);
    test::CapturedLog log(/*debug_mode=*/true);
    EXPECT_THAT(exchange({{"command", "xp_toggle_jetway"}}), IsEmpty())
        << "in the air, although the key is a load-manager one too";
    EXPECT_TRUE(log.contains("DEBUG: Ignoring Jetway - In Air"));
    // An object without xp_onground, unlike the explicit false above.
    runner.state.LAST_XPLANE_DATA.store(Json::object());
    EXPECT_THAT(exchange({{"command", "xp_toggle_gpu"}}), IsEmpty())
        << "no telemetry yet counts as in the air";
}

TEST_F(SimulatorCommandsTest, LoadPlanningWritesTheLoadManagersValues) {
    // The integer datarefs get the values cut, not rounded: 12.9 becomes 12 and 250.7 becomes 250.
    // The load manager's own cargo value keeps its fraction, but its passenger count does not. The
    // import command must come last, after the values it works with.
    EXPECT_THAT(
        exchange({{"command", "slm_set_vals"}, {"pax", 12.9}, {"cargo", 250.7}, {"fuel", 5000}}),
        ElementsAre("DREF sim/cockpit2/generic/generic_ints[0]=12",
                    "DREF sim/cockpit2/generic/generic_ints[1]=250",
                    "DREF sim/cockpit2/generic/generic_floats[7]=5000",
                    "DREF FlyWithLua/SimLoadManager/pax_total=12",
                    "DREF FlyWithLua/SimLoadManager/cargo_total=250.7",
                    "DREF FlyWithLua/SimLoadManager/fuel_total=5000",
                    "CMND FlyWithLua/SimloadManager/ImportSimbrief"));
    // One missing field stops the whole message; passengers and cargo are not written on their
    // own.
    EXPECT_THAT(exchange({{"command", "slm_set_vals"}, {"pax", 12}, {"cargo", 250}}), IsEmpty())
        << "fuel is required";
    EXPECT_THAT(exchange({{"command", "msfs_set_load"}, {"pax", 2}, {"cargo", 100}}), IsEmpty())
        << "no MSFS bridge";
}

TEST_F(SimulatorCommandsTest, RawAccessAndSimbriefHandOver) {
    // An empty `sent` means that the message must have no effect at X-Plane. A number may arrive
    // as text ("1.5"), but "letters", a missing dataref name and an empty command are dropped. A
    // SimBrief id has to be digits only, so "12ab" and -5 send nothing.
    const struct {
        Json message;
        std::vector<std::string> sent;
    } cases[] = {
        {{{"command", "set_dataref"}, {"dataref", "sim/cockpit/switches/gear"}, {"value", 0}},
         {"DREF sim/cockpit/switches/gear=0"}},
        {{{"command", "set_dataref"}, {"dataref", "sim/x"}, {"value", "1.5"}}, {"DREF sim/x=1.5"}},
        {{{"command", "set_dataref"}, {"dataref", "sim/x"}, {"value", "letters"}}, {}},
        {{{"command", "set_dataref"}, {"value", 1}}, {}},
        {{{"command", "execute_command"}, {"cmd", ""}}, {}},
        {{{"command", "execute_command"}, {"cmd", "sim/lights/beacon_lights_toggle"}},
         {"CMND sim/lights/beacon_lights_toggle"}},
        {{{"command", "send_to_atc"}, {"simbrief_id", "12ab"}}, {}},
        {{{"command", "send_to_atc"}, {"simbrief_id", -5}}, {}},
        {{{"command", "send_to_atc"}, {"simbrief_id", "123456"}},
         {"DREF Panelora/SimBrief/UserID=123456", "CMND Panelora/SimBrief/Load"}},
        {{{"command", "get_airport_data"}, {"icao", "KSEA"}}, {}},  // no texture link yet: lost
    };
    for (const auto& c : cases) {
        // The message is printed on failure, as all cases share this one check.
        EXPECT_EQ(exchange(c.message), c.sent) << c.message.dump();
    }
}

TEST_F(SimulatorCommandsTest, GenericKeysFollowTheAircraftFamily) {
    // A negative heading_bug means that no heading is remembered. Headings wrap at 360: one step
    // down without a remembered value gives 359, and a large step up from 355 gives 365 - 360 = 5.
    // The A321 and the Cessna have no large step for these keys, so nothing is sent. An Airbus
    // name wins over the XCrafts flag, and the E175 is recognised by name without it.
    const struct {
        const char* aircraft;
        bool xcrafts;
        double heading_bug;
        const char* key;
        std::vector<std::string> sent;
    } cases[] = {
        {"ToLiss A321", false, 0, "inc_spd", {"CMND AirbusFBW/SPDup"}},
        {"ToLiss A321", false, 0, "inc_spd_large", {}},
        {"Phenom 300", false, 0, "dec_alt", {"CMND aerobask/gfc700_knob_alt_down"}},
        {"Cessna 172", false, 0, "dec_vs", {"CMND sim/autopilot/vertical_speed_down"}},
        {"Cessna 172", false, 0, "inc_hdg_large", {}},
        {"Cessna 172", true, -1, "dec_hdg", {"DREF XCrafts/ERJ/MFD/Heading_Bug=359"}},
        {"Embraer E175", false, 355, "inc_hdg_large", {"DREF XCrafts/ERJ/MFD/Heading_Bug=5"}},
        {"Embraer E175", false, 0, "inc_alt_large", {"CMND XCrafts/ERJ/ALT_up_1000"}},
        {"A320 X-Crafts livery", true, 0, "inc_hdg", {"CMND AirbusFBW/HDGup"}},
        {"any",
         false,
         0,
         "master_warn",
         {"CMND sim/annunciator/clear_master_warning",
          "CMND sim/annunciator/clear_master_caution"}},
        {"any", false, 0, "pause", {"CMND sim/operation/pause_toggle"}},
        {"any", false, 0, "ap_toggle", {"CMND sim/autopilot/servos_toggle"}},
        {"any",
         false,
         0,
         "sim/lights/landing_lights_toggle",
         {"CMND sim/lights/landing_lights_toggle"}},
        {"any",
         false,
         0,
         "FlyWithLua/SimloadManager/Reset2",
         {"CMND FlyWithLua/SimloadManager/Reset2"}},
        {"any", false, 0, "laminar/B738/autopilot/cmd_a_press", {}},
    };
    for (const auto& c : cases) {
        aircraft(c.aircraft);
        runner.state.XCRAFTS_DETECTED = c.xcrafts;
        // The memory belongs to the running service, so it is changed through on_loop and not
        // directly from the test.
        runner.on_loop([&] {
            auto& memory = runner.service->components().telemetry_reader().family_memory().xcrafts;
            // Cleared for each case, so that a heading left by an earlier one cannot decide the
            // result.
            memory.clear();
            if (c.heading_bug >= 0) {
                memory["hdg_bug"] = c.heading_bug;
            }
        });
        // The key is itself the command name, with no handler of its own. Keys such as the lights
        // one pass through unchanged, while the laminar key in the last case is dropped.
        EXPECT_EQ(exchange({{"command", c.key}}), c.sent) << c.aircraft << " " << c.key;
    }
}

TEST_F(SimulatorCommandsTest, AbsoluteValuesUseTheFamilysDataref) {
    runner.state.XCRAFTS_DETECTED = true;
    // Heading and throttle use the simulator's own datarefs even for this family; altitude has one
    // of the family's own.
    EXPECT_THAT(exchange({{"command", "set_val"}, {"type", "hdg"}, {"value", 270}}),
                ElementsAre("DREF sim/cockpit2/autopilot/heading_dial_deg_mag_pilot=270"));
    EXPECT_THAT(exchange({{"command", "set_val"}, {"type", "alt"}, {"value", 31000}}),
                ElementsAre("DREF XCrafts/ERJ/autopilot/altitude=31000"));
    EXPECT_THAT(exchange({{"command", "set_val"}, {"type", "thr"}, {"value", 0.5}}),
                ElementsAre("DREF sim/cockpit2/engine/actuators/throttle_ratio_all=0.5"));
    // For this family a vertical speed leads to no write at all.
    EXPECT_THAT(exchange({{"command", "set_val"}, {"type", "vs"}, {"value", 1500}}), IsEmpty());
    // Cleared before the other flag is set, so that just one family is active for the last check.
    runner.state.XCRAFTS_DETECTED = false;
    runner.state.ZIBO_DETECTED = true;
    EXPECT_THAT(exchange({{"command", "set_val"}, {"type", "spd"}, {"value", 250}}),
                ElementsAre("DREF laminar/B738/autopilot/mcp_speed_dial_kts_mach=250"));
}

TEST_F(SimulatorCommandsTest, SimbriefIdsAreWrittenOnceAndSafely) {
    // The blanks around the equals sign and the missing final newline are deliberate parts of the
    // input: the first must still be recognised, the second must be preserved.
    const std::string before = "units=kg\nsimbrief_id = 42\nlast_line_without_end";
    test::write_file(simload_settings(), before);
    const std::vector<std::string> import = {"CMND FlyWithLua/SimloadManager/ImportSimbrief"};
    const std::vector<std::string> reload_and_import = {
        "CMND FlyWithLua/debugging/reload_scripts",
        "CMND FlyWithLua/SimloadManager/ImportSimbrief"};

    // The number 42 matches the text in the file, so the file stays byte for byte the same, blanks
    // included, and no script reload is sent.
    EXPECT_EQ(exchange({{"command", "slm_import_simbrief"}, {"simbrief_id", 42}}), import)
        << "already set";
    EXPECT_EQ(test::read_file(simload_settings()), before);

    // The id may also be text. Only its own line is rewritten, without blanks, and the scripts are
    // reloaded before the import so that they can read the new id.
    EXPECT_EQ(exchange({{"command", "slm_import_simbrief"}, {"simbrief_id", "43"}}),
              reload_and_import);
    EXPECT_EQ(test::read_file(simload_settings()),
              "units=kg\nsimbrief_id=43\nlast_line_without_end");

    EXPECT_EQ(exchange({{"command", "slm_import_simbrief"}}), import)
        << "without an id only the import";

    test::CapturedLog log(/*debug_mode=*/true);
    // The line break would add a second setting to the file. The id is refused as a whole, yet the
    // import still runs with the stored id 43.
    EXPECT_EQ(
        exchange({{"command", "slm_import_simbrief"}, {"simbrief_id", "44\nsimbrief_pw=stolen"}}),
        import);
    EXPECT_TRUE(log.contains("DEBUG SLM: Refusing SimBrief id"));
    EXPECT_EQ(test::read_file(simload_settings()),
              "units=kg\nsimbrief_id=43\nlast_line_without_end");
    // No temporary file may stay behind next to the settings.
    EXPECT_FALSE(std::filesystem::exists(simload_settings().string() + ".tmp"));
}

}  // namespace
}  // namespace panelora::service
