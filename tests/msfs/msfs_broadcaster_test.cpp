// The MSFS task on a loop of its own, with a stand-in SimConnect client and a scripted MSFS
// process probe.
#include "msfs/msfs_broadcaster.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "msfs/msfs.hpp"
#include "support/fake_simconnect.hpp"
#include "support/wait.hpp"

namespace panelora::msfs {
namespace {

using test::eventually;

// Runs the broadcaster coroutine on a second thread while the test thread plays the simulator
// through msfs_running and sim. Nothing is synchronised between the two beyond the atomic flag,
// the record mutex and what the helpers do themselves, so tests wait with eventually() and don't
// assume a timing.
class MsfsBroadcasterTest : public ::testing::Test {
  protected:
    MsfsBroadcasterTest() {
        // Short intervals let several polls, retries and idle checks pass within one wait.
        config.MSFS_POLL_SECONDS = 0.01;
        config.MSFS_RETRY_SECONDS = 0.05;
        config.MSFS_IDLE_SECONDS = 0.02;
        sim->set_value("ATC MODEL", std::string("A320"));
        const core::SimulatorProbes probes{[] { return false; },
                                           [this] { return msfs_running.load(); }};
        auto broadcast = [this](const Json& record) { _received(record); };
        // co_spawn only queues the coroutine. It first runs inside loop.run(), which starts last,
        // when the fixture's members are all constructed.
        boost::asio::co_spawn(loop, msfs_broadcaster(config, state, probes, bridge, broadcast),
                              boost::asio::detached);
        thread = std::thread([this] { loop.run(); });
    }

    ~MsfsBroadcasterTest() override {
        // The loop is stopped and the thread joined before any member goes away. Destroying a
        // thread that is still joinable would end the process.
        state.SERVER_RUNNING = false;
        loop.stop();
        thread.join();
    }

    std::size_t record_count() const {
        std::lock_guard lock(mutex);
        return records.size();
    }

    Json last_record() const {
        // Returns a copy, so the caller can inspect it after the lock is gone; before the first
        // broadcast it is a null value.
        std::lock_guard lock(mutex);
        return records.empty() ? Json() : records.back();
    }

    std::shared_ptr<MsfsHelper> helper() const { return bridge; }

    core::Config config;
    core::State state;
    std::atomic<bool> msfs_running{false};
    std::shared_ptr<test::FakeSimConnect> sim = std::make_shared<test::FakeSimConnect>();
    // Built from sim, which therefore has to be declared first.
    std::shared_ptr<MsfsHelper> bridge = std::make_shared<MsfsHelper>(sim);
    mutable std::mutex mutex;
    std::vector<Json> records;
    // Declared after the state, bridge and records, so it is destroyed before them. Its destructor
    // frees a still suspended coroutine, which may refer to those members.
    boost::asio::io_context loop;
    std::thread thread;

  private:
    void _received(const Json& record) {
        std::lock_guard lock(mutex);
        records.push_back(record);
    }
};

TEST_F(MsfsBroadcasterTest, BroadcastsWhileMsfsRunsAndDisconnectsWhenItQuits) {
    EXPECT_EQ(sim->opened(), 0) << "no connection while MSFS does not run";

    msfs_running = true;
    ASSERT_TRUE(eventually([&] { return record_count() >= 3; }));
    EXPECT_EQ(last_record()["sim_type"], "msfs");
    EXPECT_EQ(last_record()["readable_name"], "Airbus A320");
    EXPECT_TRUE(helper()->connected());
    EXPECT_EQ(sim->opened(), 1) << "one connection for every poll";

    // Non-finite numbers would make the message unreadable as JSON.
    sim->set_value("AIRSPEED INDICATED", std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(eventually([&] {
        // One copy serves all the checks, since a new record may arrive between two calls.
        // contains() comes first because reading a missing key of a const object is not allowed.
        const Json record = last_record();
        return record.contains("spd") && record["spd"].is_number_float() && record["spd"] == 0.0;
    }));

    msfs_running = false;
    EXPECT_TRUE(eventually([&] { return sim->closed() == 1; }));
    EXPECT_FALSE(helper()->connected());
    EXPECT_EQ(sim->live_connections(), 0);
}

TEST_F(MsfsBroadcasterTest, RetriesUntilTheSimulatorAnswers) {
    sim->set_reachable(false);
    msfs_running = true;
    ASSERT_TRUE(eventually([&] { return sim->attempts() >= 3; }));
    EXPECT_EQ(record_count(), 0u);
    EXPECT_FALSE(helper()->connected());

    sim->set_reachable(true);
    EXPECT_TRUE(eventually([&] { return record_count() > 0; }));
    EXPECT_EQ(sim->opened(), 1);
}

TEST_F(MsfsBroadcasterTest, AFailedReadIsFollowedByANewConnection) {
    msfs_running = true;
    ASSERT_TRUE(eventually([&] { return record_count() > 0; }));

    sim->fail_reads(true);
    // Every failed read drops the connection, so three opened ones mean the first and two
    // replacements.
    EXPECT_TRUE(eventually([&] { return sim->opened() >= 3; })) << "every poll reconnects";
    sim->fail_reads(false);
    // Counted after reads work again, so a larger count needs a record from a renewed connection.
    const std::size_t before = record_count();
    EXPECT_TRUE(eventually([&] { return record_count() > before; }));
    EXPECT_TRUE(helper()->connected());
    EXPECT_EQ(sim->live_connections(), 1) << "replaced connections are released";
}

}  // namespace
}  // namespace panelora::msfs
