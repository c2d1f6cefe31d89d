// The SimConnect client against a stand-in SimConnect.dll that plays the simulator.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <thread>

#include "msfs/msfs.hpp"
#include "msfs/msfs_broadcaster.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "windows/windows_test_support.hpp"

namespace panelora::msfs {
namespace {

using test::eventually;

// The stand-in's controls, found in the same loaded library the client uses.
class FakeSimulator {
  public:
    // Loading the same file again in one process gives the same module with a higher reference
    // count, so these controls and the client share the library's data. The reset clears what an
    // earlier test may have left there, including the counts that opens() and transmitted()
    // report.
    FakeSimulator() : _module(::LoadLibraryW(test::build_output("SimConnect.dll").c_str())) {
        if (_module == nullptr) {
            throw std::runtime_error("the stand-in SimConnect.dll is missing");
        }
        call<void (*)()>("FakeSim_Reset")();
    }
    ~FakeSimulator() { ::FreeLibrary(_module); }
    FakeSimulator(const FakeSimulator&) = delete;
    FakeSimulator& operator=(const FakeSimulator&) = delete;

    // A literal 0 would fit this overload and the text one equally well and not compile, so
    // numbers are passed as 0.0.
    void set(const char* name, double value) {
        call<void (*)(const char*, double)>("FakeSim_SetNumber")(name, value);
    }
    void set(const char* name, const char* value) {
        call<void (*)(const char*, const char*)>("FakeSim_SetText")(name, value);
    }
    void running(bool on) { call<void (*)(int)>("FakeSim_SetRunning")(on ? 1 : 0); }
    void drop() { call<void (*)()>("FakeSim_Drop")(); }
    int opens() { return call<int (*)()>("FakeSim_Opens")(); }
    int open_connections() { return call<int (*)()>("FakeSim_OpenConnections")(); }
    // How often the event came, and its last argument as the signed number it stands for.
    std::pair<int, std::int32_t> transmitted(const char* event) {
        DWORD last = 0;
        const int count = call<int (*)(const char*, DWORD*)>("FakeSim_Transmitted")(event, &last);
        // An argument of -1500 travels in the unsigned DWORD as 4294965796, and the cast turns it
        // back into -1500.
        return {count, static_cast<std::int32_t>(last)};
    }
    // Empty when the variable was never written, which keeps that apart from a written zero.
    std::optional<double> written(const char* name) {
        double value = 0;
        return call<int (*)(const char*, double*)>("FakeSim_Written")(name, &value)
                   ? std::optional<double>(value)
                   : std::nullopt;
    }

  private:
    // The cast checks nothing: the function type given at each call must match the library's
    // export exactly.
    template <typename Function>
    Function call(const char* name) {
        return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(_module, name)));
    }

    HMODULE _module;
};

class SimConnectClientTest : public ::testing::Test {
  protected:
    SimConnectClientTest() {
        sim.set("ATC MODEL", "A20N");
        sim.set("AIRSPEED INDICATED", 251.456);
        sim.set("FLAPS HANDLE PERCENT", 50.0);
        sim.set("TOTAL WEIGHT", 100000.0);
        sim.set("EMPTY WEIGHT", 60000.0);
        sim.set("FUEL TOTAL QUANTITY WEIGHT", 20000.0);
        sim.set("AUTOPILOT MASTER", 1.0);
        sim.set("AUTOPILOT APPROACH HOLD", 1.0);
        sim.set("AUTOPILOT GLIDESLOPE HOLD", 1.0);
    }

    // Declared before the client, so the library is loaded and reset before the client exists, and
    // is let go only after the fixture's reference to the client is gone.
    FakeSimulator sim;
    std::shared_ptr<SimConnectClient> client =
        load_simconnect_client(test::build_output("SimConnect.dll"));
};

TEST_F(SimConnectClientTest, TheSimulatorsValuesBecomeTheTelemetryRecord) {
    ASSERT_TRUE(client);
    MsfsHelper bridge(client);
    ASSERT_TRUE(bridge.connect());

    Json record = bridge.get_data();
    EXPECT_EQ(record["icao"], "A20N");  // the text without its NUL padding
    // The 251.456 set in the fixture is rounded to two decimals.
    EXPECT_EQ(record["spd"], 251.46);
    EXPECT_EQ(record["flaps"], 0.5);
    EXPECT_DOUBLE_EQ(record["gw"].get<double>(), 45359.2);
    // In pounds 100000 - 60000 - 20000 leaves 20000, and 20000 x 0.453592 is 9071.84. The gross
    // weight above is 100000 x 0.453592.
    EXPECT_EQ(record["payload"], 9071.84);  // gross - empty - fuel, in kilograms
    EXPECT_EQ(record["ap"], true);
    EXPECT_EQ(record["lat_mode_text"], "LOC");
    EXPECT_EQ(record["vert_mode_text"], "GS");
    EXPECT_EQ(record["sim_type"], "msfs");
    EXPECT_TRUE(record.contains("pfd_type"));
    // Variables the simulator does not know are left out, not zero.
    EXPECT_FALSE(record.contains("radio_alt"));

    // New values arrive as the simulator changes them.
    sim.set("AIRSPEED INDICATED", 180.0);
    // Only the approach hold is switched off, which is enough to take the lateral mode from LOC
    // back to ROL.
    sim.set("AUTOPILOT APPROACH HOLD", 0.0);
    record = bridge.get_data();
    EXPECT_EQ(record["spd"], 180.0);
    EXPECT_EQ(record["lat_mode_text"], "ROL");
}

TEST_F(SimConnectClientTest, CommandsTriggerTheirEventsAndWritesReachTheSimulator) {
    MsfsHelper bridge(client);
    ASSERT_TRUE(bridge.connect());

    bridge.send_command("inc_alt");
    EXPECT_EQ(sim.transmitted("AP_ALT_VAR_INC_ENGLISH"), std::make_pair(1, 0));
    EXPECT_EQ(sim.transmitted("AP_ALT_VAR_DEC_ENGLISH").first, 0);
    bridge.set_simvar("thr", 0.5);
    // Half of the throttle range of 16383 is 8191.5, and the fraction is cut.
    EXPECT_EQ(sim.transmitted("THROTTLE_SET"), std::make_pair(1, 8191));
    bridge.set_simvar("vs", -1500.9);
    // Cut towards zero; rounding down would give -1501.
    EXPECT_EQ(sim.transmitted("AP_VS_VAR_SET_ENGLISH"), std::make_pair(1, -1500));

    sim.set("PAYLOAD STATION WEIGHT:1", 0.0);
    bridge.set_payload(100.0);
    ASSERT_TRUE(sim.written("PAYLOAD STATION WEIGHT:1"));
    // The payload is given in kilograms and written in pounds: 100 x 2.20462 is 220.462. The
    // record below shows the station's weight still in pounds, rounded to two decimals.
    EXPECT_DOUBLE_EQ(*sim.written("PAYLOAD STATION WEIGHT:1"), 220.462);
    EXPECT_EQ(bridge.get_data()["payload_1"], 220.46);
}

TEST_F(SimConnectClientTest, ADroppedConnectionIsOpenedAfresh) {
    MsfsHelper bridge(client);
    ASSERT_TRUE(bridge.connect());
    ASSERT_FALSE(bridge.get_data().empty());

    sim.drop();
    // The loss shows in the read: it gives an empty record, and the helper then counts as
    // disconnected until connect() is called again.
    EXPECT_TRUE(bridge.get_data().empty());
    EXPECT_FALSE(bridge.connected());
    bridge.send_command("pause");  // dropped quietly while disconnected
    EXPECT_EQ(sim.transmitted("PAUSE_TOGGLE").first, 0);

    ASSERT_TRUE(bridge.connect());
    EXPECT_EQ(sim.opens(), 2);
    EXPECT_EQ(bridge.get_data()["icao"], "A20N");
    bridge.send_command("pause");
    // Exactly one: the command sent while disconnected was dropped, not kept and sent after the
    // reconnect.
    EXPECT_EQ(sim.transmitted("PAUSE_TOGGLE").first, 1);
    bridge.disconnect();
    // Two connections were opened, so zero here means the dropped one was closed as well.
    EXPECT_EQ(sim.open_connections(), 0);
}

TEST_F(SimConnectClientTest, NoSimulatorMeansNoConnectionUntilItComes) {
    test::CapturedLog log;
    sim.running(false);
    MsfsHelper bridge(client);
    EXPECT_FALSE(bridge.connect());
    // A simulator that is not running is an ordinary state, so a failed connect leaves no log
    // line.
    EXPECT_TRUE(log.lines().empty());
    sim.running(true);
    EXPECT_TRUE(bridge.connect());
}

// Does without the fixture because the library has to be missing: the temporary folder is empty.
// The helper accepts the null client, and comparing the whole log shows that loading and two
// connect attempts gave one line between them.
TEST(SimConnectLibraryTest, AMissingLibraryIsReportedOnceAndSupportStaysOff) {
    test::CapturedLog log;
    const test::TempDir dir;
    const auto client = load_simconnect_client(dir / "SimConnect.dll");
    EXPECT_EQ(client, nullptr);

    MsfsHelper bridge(client);
    EXPECT_FALSE(bridge.library_available());
    EXPECT_FALSE(bridge.connect());
    EXPECT_FALSE(bridge.connect());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"SimConnect library not found. MSFS support disabled."});
}

TEST_F(SimConnectClientTest, TheBroadcasterSendsRecordsAndReconnectsAfterADrop) {
    core::Config config;
    // Short waits let the polling and the reconnect happen well within the time eventually()
    // allows.
    config.MSFS_POLL_SECONDS = 0.01;
    config.MSFS_RETRY_SECONDS = 0.05;
    config.MSFS_IDLE_SECONDS = 0.02;
    core::State state;
    // The broadcaster appends records on the loop's thread while the test reads them on its own,
    // so both sides take this lock.
    std::mutex mutex;
    std::vector<Json> records;
    // Fixed answers, so the outcome does not depend on which programs are running on the machine.
    const core::SimulatorProbes probes{[] { return false; }, [] { return true; }};
    auto bridge = std::make_shared<MsfsHelper>(client);
    boost::asio::io_context loop;
    boost::asio::co_spawn(loop,
                          msfs_broadcaster(config, state, probes, bridge,
                                           [&](const Json& record) {
                                               const std::lock_guard lock(mutex);
                                               records.push_back(record);
                                           }),
                          boost::asio::detached);
    // The task is spawned first because run() returns at once when the loop has no work. From here
    // to the join the checks are EXPECT ones: an ASSERT would leave the function with the thread
    // still joinable, and destroying it would end the program.
    std::thread thread([&] { loop.run(); });
    const auto received = [&] {
        const std::lock_guard lock(mutex);
        return records.size();
    };

    EXPECT_TRUE(eventually([&] { return received() > 0; }));
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(records.front()["sim_type"], "msfs");
        EXPECT_EQ(records.front()["spd"], 251.46);
    }
    sim.drop();
    EXPECT_TRUE(eventually([&] { return sim.opens() == 2; }));
    // Counted only after the second open, so a larger number later shows that records flow again
    // after the reconnect.
    const std::size_t before = received();
    EXPECT_TRUE(eventually([&] { return received() > before; }));

    // Clearing the flag lets the broadcaster finish, which leaves the loop without work and ends
    // run(). The join must come before the connection count is read and before the locals the task
    // refers to go away.
    state.SERVER_RUNNING = false;
    thread.join();
    EXPECT_EQ(sim.open_connections(), 0);  // closed however the task ends
}

}  // namespace
}  // namespace panelora::msfs
