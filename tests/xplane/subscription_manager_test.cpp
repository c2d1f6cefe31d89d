#include "xplane/subscription_manager.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstring>
#include <thread>

#include "core/runtime/clock.hpp"
#include "support/fake_xplane.hpp"
#include "support/wait.hpp"
#include "xplane/dataref_table.hpp"
#include "xplane/telemetry_reader.hpp"

namespace panelora::xplane {
namespace {

using namespace std::chrono_literals;

// The X-Plane link, the telemetry reader and the subscription manager on a loop of their own,
// with a fake X-Plane that records what it is asked for and can reply.
class SubscriptionManagerTest : public ::testing::Test {
  protected:
    SubscriptionManagerTest() {
        config.MY_PORT = 0;
        config.XPLANE_PORT = xplane.port();
        config.SUBSCRIPTION_REFRESH_SECONDS = 0.4;
        config.SUBSCRIPTION_POLL_SECONDS = 0.02;
        link.setup_udp_socket(loop);
        boost::asio::co_spawn(loop, reader.run(), boost::asio::detached);
        boost::asio::co_spawn(loop, manager.run(), boost::asio::detached);
        thread = std::thread([this] { loop.run(); });
    }

    ~SubscriptionManagerTest() override {
        state.SERVER_RUNNING = false;
        loop.stop();
        thread.join();
    }

    // The next full round of subscriptions, checked against the table; false when none came.
    bool receive_full_round(std::chrono::milliseconds timeout) {
        for (const DatarefEntry& entry : DATAREF_MAPPING) {
            const auto request = xplane.receive(entry.id == 1 ? timeout : 1000ms);
            if (!request) {
                return false;
            }
            EXPECT_EQ(*request,
                      encode_rref_request(subscription_rate(entry.id), entry.id, entry.path))
                << "row " << entry.id;
        }
        return true;
    }

    void reply_once() {
        Datagram reply(13, 0);  // one pair: id 1, value 0
        std::memcpy(reply.data(), "RREF,", 5);
        reply[5] = 1;
        xplane.send_to(link.bound_port(), reply);
    }

    test::FakeXplane xplane;
    core::Config config;
    boost::asio::io_context loop;  // outlives the state, which ends up holding a socket of it
    core::State state;
    std::atomic<bool> xplane_running{false};
    XplaneLink link{config, state};
    TelemetryReader reader{config, state};
    SubscriptionManager manager{
        config, state, link, {[this] { return xplane_running.load(); }, [] { return false; }}, {}};
    std::thread thread;
};

TEST_F(SubscriptionManagerTest, SubscribesWhenXPlaneAppearsAndAgainWhenItFallsSilent) {
    EXPECT_EQ(xplane.receive(300ms), std::nullopt) << "nothing while X-Plane is not running";
    EXPECT_FALSE(manager.subscriptions_active());

    xplane_running = true;
    ASSERT_TRUE(receive_full_round(2s));
    // The flag is raised once the last request is out, so it may trail the round by a moment.
    EXPECT_TRUE(test::eventually([&] { return manager.subscriptions_active(); }));

    // While X-Plane keeps replying, nothing is asked again.
    const auto replying_until = std::chrono::steady_clock::now() + 1200ms;
    while (std::chrono::steady_clock::now() < replying_until) {
        reply_once();
        EXPECT_EQ(xplane.receive(50ms), std::nullopt);
    }

    // Silence for longer than the refresh period: one full round, then not before another period.
    ASSERT_TRUE(receive_full_round(2s));
    const auto second_round = std::chrono::steady_clock::now();
    ASSERT_TRUE(receive_full_round(2s));
    EXPECT_GE(std::chrono::steady_clock::now() - second_round, 350ms);

    xplane_running = false;
    EXPECT_TRUE(test::eventually([&] { return !manager.subscriptions_active(); }));
}

}  // namespace
}  // namespace panelora::xplane
