// The service with the MSFS bridge over a stand-in SimConnect client, driven by a real WebSocket
// client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "msfs/msfs.hpp"
#include "service/server/server.hpp"
#include "support/fake_simconnect.hpp"
#include "support/fake_xplane.hpp"
#include "support/service_runner.hpp"
#include "support/wait.hpp"
#include "support/ws_client.hpp"

namespace panelora::service {
namespace {

using test::eventually;
using ::testing::ElementsAre;
using Trigger = test::FakeSimConnect::Trigger;

// Brings the three MSFS intervals down to 20 and 50 milliseconds, so that polls, retries and idle
// checks come round many times within one wait of a test.
core::Config msfs_config(std::uint16_t xplane_port) {
    core::Config config = test::loopback_config(xplane_port);
    config.MSFS_POLL_SECONDS = 0.02;
    config.MSFS_RETRY_SECONDS = 0.05;
    config.MSFS_IDLE_SECONDS = 0.05;
    return config;
}

// The empty default makes a message without "sim_type", such as a status, count as no record
// instead of throwing.
bool is_msfs_record(const Json& message) {
    return message.value("sim_type", "") == "msfs";
}

class MsfsBridgeTest : public ::testing::Test {
  protected:
    // The runner's initialiser uses both xplane and sim, so those two must stay declared above it.
    // The client comes last because its port is known only once the service has started.
    MsfsBridgeTest() : runner(msfs_config(xplane.port()), {}, false, sim) {
        // The explicit length of 6 keeps the two trailing NULs, which a plain C string would lose.
        // The record is still expected to say just "C172".
        sim->set_value("ATC MODEL", std::string("C172\0\0", 6));
        sim->set_value("FLAPS HANDLE PERCENT", 50.0);
        sim->set_value("TOTAL WEIGHT", 100000.0);
        runner.probes.msfs = true;
        runner.start();
        client = std::make_unique<test::WsTestClient>(runner.ws_port());
    }

    // Builds a fresh context on each call, so the answer follows the service's state and can be
    // polled with eventually().
    bool msfs_active() {
        return runner.service->components().make_context().sim_active_str == "msfs";
    }

    // Sends the messages, then "pause" as a marker; commands of one connection are handled in
    // order, so once the marker's event is there every earlier message has been handled.
    std::vector<Trigger> triggers_for(const std::vector<Json>& messages) {
        sim->forget_recordings();
        for (const Json& message : messages) {
            client->send_json(message);
        }
        client->send_json({{"command", "pause"}});
        const Trigger marker{"PAUSE_TOGGLE", std::nullopt};
        // EXPECT and not ASSERT, because the fatal form returns without a value and so works only
        // in void functions.
        EXPECT_TRUE(eventually([&] {
            const auto triggers = sim->triggers();
            return !triggers.empty() && triggers.back() == marker;
        }));
        auto triggers = sim->triggers();
        // After a timeout the list may be empty, and pop_back() on an empty vector is undefined.
        if (!triggers.empty()) {
            triggers.pop_back();
        }
        return triggers;
    }

    test::FakeXplane xplane;
    std::shared_ptr<test::FakeSimConnect> sim = std::make_shared<test::FakeSimConnect>();
    test::ServiceRunner runner;
    std::unique_ptr<test::WsTestClient> client;
};

TEST_F(MsfsBridgeTest, TelemetryReachesClientsWhileMsfsRuns) {
    // The record is kept as raw text because the checks below cover the exact spelling, including
    // the blank after each colon and the rounding.
    std::optional<std::string> record;
    for (int i = 0; i < 100 && !record; ++i) {
        const auto message = client->next_message();
        ASSERT_TRUE(message);
        if (message->find("\"sim_type\"") != std::string::npos) {
            record = message;
        }
    }
    ASSERT_TRUE(record);
    EXPECT_NE(record->find(R"("sim_type": "msfs")"), std::string::npos) << *record;
    EXPECT_NE(record->find(R"("flaps": 0.5)"), std::string::npos) << *record;
    // 100000 × 0.45359237 is 45359.237, sent with one decimal. The flaps likewise go from 50
    // percent to 0.5.
    EXPECT_NE(record->find(R"("gw": 45359.2)"), std::string::npos) << *record;
    EXPECT_NE(record->find(R"("icao": "C172")"), std::string::npos) << *record;
    EXPECT_NE(record->find(R"("layout": "G1000")"), std::string::npos) << *record;

    EXPECT_TRUE(client->wait_for([](const Json& m) { return m == Json{{"status", "connected"}}; }));
    EXPECT_TRUE(eventually([&] { return msfs_active(); }));

    // MSFS quits: the bridge lets go of its connection and the records stop.
    runner.probes.msfs = false;
    EXPECT_TRUE(eventually([&] { return sim->closed() == 1; }));
    // Checked once without waiting, so MSFS must have stopped counting as active by the time the
    // closing is seen.
    EXPECT_FALSE(msfs_active());
    EXPECT_TRUE(client->wait_for([](const Json& m) {
        return m == Json{{"status", "waiting_for_sim"}};
    }));
}

TEST_F(MsfsBridgeTest, CommandsGoToTheBridgeWhileMsfsIsTheActiveSimulator) {
    // Commands sent before MSFS is active would not go to the bridge, so the test cannot start
    // without this.
    ASSERT_TRUE(eventually([&] { return msfs_active(); }));
    // Five messages give three triggers. Half throttle is half of 16383, cut from 8191.5 to 8191,
    // and altitude 12500.7 is cut to 12500. Setting "pitch" triggers nothing.
    EXPECT_THAT(
        triggers_for({{{"command", "inc_alt"}},
                      {{"command", "inc_spd_large"}},  // no event: nothing
                      {{"command", "set_val"}, {"type", "thr"}, {"value", 0.5}},
                      {{"command", "set_val"}, {"type", "alt"}, {"value", 12500.7}},
                      {{"command", "set_val"}, {"type", "pitch"}, {"value", 1}}}),
        ElementsAre(Trigger{"AP_ALT_VAR_INC_ENGLISH", std::nullopt}, Trigger{"THROTTLE_SET", 8191},
                    Trigger{"AP_ALT_VAR_SET_ENGLISH", 12500}));

    client->send_json({{"command", "msfs_set_load"}, {"pax", 2}, {"cargo", 100}, {"fuel", 1000}});
    ASSERT_TRUE(eventually([&] { return sim->writes().size() == 3; }));
    // 573.2012 is 260 × 2.20462: the cargo of 100 plus 80 for each of the two passengers. The fuel
    // of 1000 is split evenly, and 500 × 2.20462 gives 1102.31 for each side.
    EXPECT_DOUBLE_EQ(sim->writes()[0].value, 573.2012);
    EXPECT_DOUBLE_EQ(sim->writes()[1].value, 1102.31);
    EXPECT_DOUBLE_EQ(sim->writes()[2].value, 1102.31);
    const auto record = client->wait_for(
        [](const Json& m) { return is_msfs_record(m) && m.contains("payload_1"); });
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["payload_1"], 573.2);
    EXPECT_EQ((*record)["fuel_left"], 1102.31);
    EXPECT_EQ((*record)["fuel_right"], 1102.31);

    runner.stop();
    // Read with no wait, so stop() may return only after the bridge has let go of its connection.
    EXPECT_EQ(sim->live_connections(), 0) << "the connection ends with the service";
}

TEST_F(MsfsBridgeTest, XPlaneTakesPrecedence) {
    ASSERT_TRUE(eventually([&] { return msfs_active(); }));
    runner.probes.xplane = true;
    client->send_json({{"command", "inc_alt"}});
    client->send_json({{"command", "set_val"}, {"type", "alt"}, {"value", 5000}});
    EXPECT_EQ(xplane.receive_command(), "sim/autopilot/altitude_up");
    // Load planning goes to MSFS whichever simulator is active; it also marks the end here.
    client->send_json({{"command", "msfs_set_load"}, {"pax", 1}, {"cargo", 0}});
    ASSERT_TRUE(eventually([&] { return sim->writes().size() == 3; }));
    // Commands of one connection are handled in order, so once the load's three writes are there,
    // a trigger from either earlier command would be recorded too.
    EXPECT_THAT(sim->triggers(), ::testing::IsEmpty());
}

TEST_F(MsfsBridgeTest, AFailingReadIsFollowedByANewConnection) {
    ASSERT_TRUE(client->wait_for(is_msfs_record));
    sim->fail_reads(true);
    // At least two, not exactly two: while reads keep failing, further connections may be opened
    // before this is looked at.
    EXPECT_TRUE(eventually([&] { return sim->opened() >= 2; }));
    sim->fail_reads(false);
    EXPECT_TRUE(client->wait_for(is_msfs_record));
    EXPECT_TRUE(eventually([&] { return sim->live_connections() == 1; }))
        << "replaced connections are released";
}

}  // namespace
}  // namespace panelora::service
