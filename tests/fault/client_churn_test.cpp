// Tablets and phones come and go by the hundred, some without saying goodbye, while telemetry
// and display frames flow to a tablet that stays.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "fault_helpers.hpp"
#include "service/server/server.hpp"
#include "support/fake_plugin.hpp"
#include "support/fake_xplane.hpp"
#include "support/service_runner.hpp"

namespace panelora::service {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::WsTestClient;

constexpr int CHURN_CLIENTS = 200;  // connected at once in every round
constexpr int CHURN_ROUNDS = 3;

// Display frames of window 1 ("frame <n>") and airspeed replies from X-Plane, on a thread of
// their own at a steady pace, as a flying simulator produces them.
class Traffic {
  public:
    // The thread starts inside the initializer and uses _stop and _sent at once, so both must stay
    // declared before _thread. The plugin is held by reference and has to outlive this object.
    Traffic(test::FakePlugin& plugin, std::uint16_t xplane_socket_port)
        : _thread([this, &plugin, xplane_socket_port] {
              test::FakeXplane xplane;  // the sender
              while (!_stop) {
                  // Counted before the frame goes out, so a frame numbered above what sent()
                  // returned was surely sent after that call.
                  const int n = ++_sent;
                  plugin.send_frame(1, "frame " + std::to_string(n));
                  xplane.send_to(xplane_socket_port,
                                 test::rref_reply(1, static_cast<float>(n % 500)));
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    ~Traffic() {
        // Must come before the join, as the loop ends on nothing else.
        _stop = true;
        _thread.join();
    }
    int sent() const { return _sent; }

  private:
    std::atomic<bool> _stop{false};
    std::atomic<int> _sent{0};
    std::thread _thread;
};

// A frame sent after the `after`th one.
bool receives_frame_after(WsTestClient& client, int after) {
    // One deadline for the whole search: a stream of older frames cannot stretch the wait beyond 5
    // s.
    const test::Deadline deadline(5s);
    while (const auto message = client.next_message(deadline.left())) {
        // A frame message is the byte 1, then "frame " and the number, so the number starts at
        // index 7: "frame 42" behind that byte gives 42. The literal is in two parts because the f
        // of "frame" would otherwise be read as a further digit of the hex escape.
        if (message->starts_with("\x01"
                                 "frame ") &&
            std::stoi(message->substr(7)) > after) {
            return true;
        }
    }
    return false;
}

bool is_telemetry(const Json& message) {
    return message.is_object() && message.contains("spd");
}

TEST(ClientChurnTest, ASteadyClientIsServedThroughoutAndEveryLeaverIsForgotten) {
    test::FakePlugin plugin;
    test::FakeXplane udp_viewer;  // where the UDP-registered leavers want their frames
    core::Config config = test::loopback_config();
    config.PLUGIN_TEXTURE_PORT = plugin.port();
    test::ServiceRunner runner(config);
    runner.probes.xplane = true;
    runner.start();

    WsTestClient steady(runner.ws_port());
    steady.send_json({{"command", "stream_xtexture_start"}, {"window_id", 1}});
    ASSERT_TRUE(plugin.wait_for_line("S2"));
    Traffic traffic(plugin, runner.service->components().xplane().bound_port());
    ASSERT_TRUE(receives_frame_after(steady, 0));
    ASSERT_TRUE(steady.wait_for(is_telemetry));
    // Taken once the steady client, the traffic thread and its socket are in place, so these
    // belong to the baseline and only what the rounds leave behind counts as growth.
    const std::size_t descriptors = test::open_descriptors();
    const std::size_t threads = test::live_threads();

    for (int round = 0; round < CHURN_ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<WsTestClient>> leavers;
        for (int i = 0; i < CHURN_CLIENTS; ++i) {
            auto& leaver = *leavers.emplace_back(std::make_unique<WsTestClient>(runner.ws_port()));
            // Fifty clients of each kind per round: viewers of window 2, viewers of window 1, UDP
            // receivers, and clients that ask for nothing.
            switch (i % 4) {
                case 0:
                    leaver.send_json({{"command", "stream_xtexture_start"}, {"window_id", 2}});
                    break;
                case 1:
                    leaver.send_json({{"command", "stream_xtexture_start"}, {"window_id", 1}});
                    break;
                case 2:
                    leaver.send_json(
                        {{"command", "udp_texture_register"}, {"port", udp_viewer.port()}});
                    break;
                default:
                    break;
            }
        }
        // All 200 and the steady client must be counted before anyone leaves, so that the leavers
        // go as full clients and not halfway through connecting.
        EXPECT_TRUE(eventually([&] { return runner.state.client_count() == CHURN_CLIENTS + 1; }));
        for (int i = 0; i < CHURN_CLIENTS; ++i) {
            // Four ways to arrive and three ways to leave repeat together every twelve clients, so
            // each kind of arrival meets each kind of departure.
            switch (i % 3) {
                case 0:
                    leavers[i]->close();
                    break;  // a close handshake
                case 1:
                    leavers[i]->kill();
                    break;  // the connection reset, no close frame
                default:
                    break;  // the socket simply closed, no close frame
            }
            leavers[i].reset();
        }

        // Read after the last leaver is gone, so the frame awaited below was sent when the whole
        // round had left.
        const int sent = traffic.sent();
        // Empties the queue of older messages, or telemetry received during the round would
        // satisfy the check below.
        test::drain(steady);
        EXPECT_TRUE(receives_frame_after(steady, sent))
            << "the steady client still gets its display";
        EXPECT_TRUE(steady.wait_for(is_telemetry)) << "and its telemetry";
        EXPECT_FALSE(steady.closed());
    }

    EXPECT_TRUE(eventually([&] { return runner.state.client_count() == 1u; }));
    std::size_t sessions = 0;
    EXPECT_TRUE(eventually([&] {
        // The count is read on the service's own loop, where sessions come and go, and not from
        // the test's thread.
        runner.on_loop([&] { sessions = runner.service->session_count(); });
        return sessions == 1u;
    })) << sessions
        << " sessions";
    EXPECT_EQ(runner.state.REQUESTED_WINDOWS(), std::set<int>{1});
    EXPECT_EQ(runner.state.window_subscribers(1).size(), 1u);
    EXPECT_TRUE(runner.state.window_subscribers(2).empty());
    EXPECT_TRUE(runner.state.UDP_TEXTURE_CLIENTS().empty());
    // The steady client's request for window 1 was followed by this same line, so finding it last
    // shows the plugin back at that one window.
    EXPECT_TRUE(eventually([&] { return plugin.lines().back() == "S2"; }))
        << "the plugin stops rendering the window nobody watches: " << plugin.lines().back();
    // At most the baseline, not equal to it: something counted there may have been closed since.
    EXPECT_TRUE(eventually([&] { return test::open_descriptors() <= descriptors; }))
        << test::open_descriptors() << " descriptors open, " << descriptors << " before the rounds";
    EXPECT_TRUE(eventually([&] { return test::live_threads() <= threads; }))
        << test::live_threads() << " threads, " << threads << " before the rounds";
}

}  // namespace
}  // namespace panelora::service
