// Display streaming end to end: WebSocket clients, the service, its texture link and a fake plugin.
#include "service/streams/display_streams.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/formats/base64.hpp"
#include "core/formats/wire_json.hpp"
#include "support/fake_plugin.hpp"
#include "support/fake_xplane.hpp"
#include "support/log_capture.hpp"
#include "support/service_runner.hpp"
#include "support/wait.hpp"
#include "support/ws_client.hpp"

namespace panelora::service {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::WsTestClient;

// Runs a whole service on loopback against a fake plugin, so a test can send WebSocket commands
// and read back what the plugin was told. Subscriptions reach the plugin as one line, S plus a bit
// mask in which window n is bit n: window 3 alone gives S8, windows 1 and 2 give 2 + 4 = S6, and
// no window at all gives S0.
class DisplayStreamsTest : public ::testing::Test {
  protected:
    DisplayStreamsTest() : runner(configured()) {
        // Set before start(), so the service never runs with the probe at its default.
        runner.probes.xplane = true;
        runner.start();
    }

    core::Config configured() {
        core::Config config = test::loopback_config();
        config.PLUGIN_TEXTURE_PORT = plugin.port();
        // Short enough for a test to wait out, yet long enough to stop one window and start
        // another inside it.
        config.RECEIVER_STOP_GRACE_SECONDS = 0.3;
        config.STATUS_INTERVAL_SECONDS = 60;
        return config;
    }

    // Skips messages until `wanted` arrives.
    static bool receives(WsTestClient& client, const std::string& wanted,
                         std::chrono::milliseconds timeout = 5s) {
        // One deadline covers the whole search, so a run of other messages cannot extend it.
        // Skipped messages are gone for good, so expectations on one client have to follow the
        // order in which its messages arrive.
        const test::Deadline deadline(timeout);
        while (const auto message = client.next_message(deadline.left())) {
            if (*message == wanted) {
                return true;
            }
        }
        return false;
    }

    int count_lines(const std::string& line) {
        // Counting works on one copy, so begin() and end() belong to the same container.
        const auto lines = plugin.lines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    // Refers into the running service, so the result must not be kept longer than runner.
    streaming::PaneloraReceiver& receiver() {
        return runner.service->components().display_streams().receiver();
    }

    // Has to stay ahead of runner: members are built in declaration order, and configured() reads
    // plugin.port() while runner is being initialised. Destruction goes the other way, so the
    // service ends before the plugin it talks to.
    test::FakePlugin plugin;
    test::ServiceRunner runner;
};

TEST_F(DisplayStreamsTest, SubscriptionsFollowTheClientsAndTheLinkStopsAfterTheLast) {
    WsTestClient a(runner.ws_port());
    WsTestClient b(runner.ws_port());
    a.send_json({{"command", "stream_xtexture_start"}, {"window_id", 1}});
    ASSERT_TRUE(plugin.wait_for_line("S2"));
    // The id is sent as a string here and still means window 1; with window 2 added, the mask
    // becomes 6.
    b.send_json({{"command", "stream_xtexture_start"}, {"window_id", "1"}});
    b.send_json({{"command", "stream_xtexture_start"}, {"window_id", 2}});
    ASSERT_TRUE(plugin.wait_for_line("S6"));

    plugin.send_frame(1, "pfd");
    EXPECT_TRUE(receives(a, "\x01pfd"));
    EXPECT_TRUE(receives(b, "\x01pfd"));

    a.send_json({{"command", "stream_xtexture_stop"}, {"window_id", 1}});
    // Window 1 stays in the mask because B holds it too. The value does not change, so only a
    // second S6 line shows that A's stop was handled.
    EXPECT_TRUE(eventually([&] { return count_lines("S6") == 2; })) << "B still watches 1 and 2";
    b.send_json({{"command", "stream_xtexture_stop"}, {"window_id", 2}});
    // S2 was already sent at the start of the test, so the last line is compared instead of
    // searching for a match.
    EXPECT_TRUE(eventually([&] { return plugin.lines().back() == "S2"; }));
    b.send_json({{"command", "stream_xtexture_stop"}, {"window_id", 1}});
    EXPECT_TRUE(eventually([&] { return plugin.lines().back() == "S0"; }));
    EXPECT_TRUE(receiver().running()) << "the grace period keeps the link a moment";
    EXPECT_TRUE(eventually([&] { return !receiver().running(); }));
    EXPECT_TRUE(plugin.wait_for_connections(1));
}

TEST_F(DisplayStreamsTest, ANewSubscriptionWithinTheGracePeriodKeepsTheConnection) {
    WsTestClient client(runner.ws_port());
    client.send_json({{"command", "stream_xtexture_start"}, {"window_id", 1}});
    ASSERT_TRUE(plugin.wait_for_line("S2"));
    // Stop and start follow each other directly, well within the 0.3 s grace period, so the
    // pending stop of the link has to be dropped.
    client.send_json({{"command", "stream_xtexture_stop"}, {"window_id", 1}});
    client.send_json({{"command", "stream_xtexture_start"}, {"window_id", 2}});
    ASSERT_TRUE(plugin.wait_for_line("S4"));
    std::this_thread::sleep_for(500ms);  // longer than the grace period
    EXPECT_TRUE(receiver().running());
    EXPECT_EQ(count_lines("D"), 1) << "still the first connection";
}

TEST_F(DisplayStreamsTest, WindowListsGoToTheRequesterAndEveryone) {
    WsTestClient asker(runner.ws_port());
    WsTestClient other(runner.ws_port());
    ASSERT_TRUE(eventually([&] { return runner.state.client_count() == 2; }))
        << "both are registered for broadcasts";
    // Nobody subscribes to a window in this test; asking for the list is enough to bring the link
    // up.
    asker.send_json({{"command", "xtexture_list_windows"}});
    const std::string empty =
        R"({"type": "xtexture_windows", "data": {}, "aircraft": "", "status": "standby"})";
    // Each call consumes one message, so two successful calls prove that two copies came: the
    // reply and the broadcast.
    EXPECT_TRUE(receives(asker, empty));
    EXPECT_TRUE(receives(asker, empty)) << "the requester gets the broadcast too";
    EXPECT_TRUE(receives(other, empty));
    // Once the link is up, the plugin's header reaches everyone.
    EXPECT_TRUE(receives(other,
                         R"({"type": "xtexture_windows", "data": {"1": "PFD", "2": "ND"}, )"
                         R"("aircraft": "B738", "aircraft_type": "generic", "status": "ready"})"));
}

TEST_F(DisplayStreamsTest, UdpClientsGetTheirFramesAsDatagrams) {
    test::FakeXplane listener;
    WsTestClient client(runner.ws_port());
    test::CapturedLog log;
    client.send_json({{"command", "udp_texture_register"}});
    // The first registration names no port and is logged with 49007. This one replaces it, so the
    // frame has to arrive at the listener's port.
    client.send_json({{"command", "udp_texture_register"}, {"port", listener.port()}});
    client.send_json({{"command", "stream_xtexture_start"}, {"window_id", 3}});
    ASSERT_TRUE(plugin.wait_for_line("S8"));
    plugin.send_frame(3, "nd image");
    const auto datagram = listener.receive();
    ASSERT_TRUE(datagram);
    // A 6-byte header precedes the image, so the 8 bytes of "nd image" make a datagram of 14.
    EXPECT_EQ(std::string(datagram->begin() + 6, datagram->end()), "nd image");
    // The log can be read without waiting: both registrations were sent ahead of the start command
    // whose S8 has already arrived.
    EXPECT_TRUE(log.contains("[UDP-Tex] REGISTERED new client 127.0.0.1:49007"));
    EXPECT_TRUE(log.contains("[UDP-Tex] RE-REGISTERED client 127.0.0.1:" +
                             std::to_string(listener.port()) + " (reconnection)"));
    client.send_json({{"command", "udp_texture_unregister"}});
    // The first call removes the client, so the second finds nothing to remove and only logs that.
    client.send_json({{"command", "udp_texture_unregister"}});
    EXPECT_TRUE(eventually(
        [&] { return log.contains("[UDP-Tex] Unregister called but client was not registered"); }));
}

TEST_F(DisplayStreamsTest, QualityAndTheGallery) {
    WsTestClient client(runner.ws_port());
    client.send_json({{"command", "stream_xtexture_start"}, {"window_id", 1}});
    ASSERT_TRUE(plugin.wait_for_line("S2"));
    client.send_json({{"command", "xtexture_quality"}, {"value", 150}});
    // A value of 150 is cut to 100 before it goes to the plugin.
    EXPECT_TRUE(plugin.wait_for_line("Q100"));
    client.send_json({{"command", "xtexture_scan"}});
    ASSERT_TRUE(plugin.wait_for_line("G"));
    // Window 150 has no subscriber; the scan alone lets its image through. In JSON the 3 bytes of
    // "img" become the 4 base64 characters "aW1n".
    plugin.send_frame(150, "img");
    EXPECT_TRUE(receives(client, R"({"type": "xtexture_image", "id": 150, "data": "aW1n"})"));
    client.send_json({{"command", "xtexture_stop_scan"}});
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(receiver().running()) << "a window is still watched";
}

TEST_F(DisplayStreamsTest, ImagesLargerThanTheSendBudgetArriveWhole) {
    const auto image = [](std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // The values run 0, 31, 62 and so on, wrapping at 251 (index 9 gives 279 - 251 = 28),
            // and repeat only after 251 bytes. A lost or misplaced piece therefore shows up in the
            // comparison, which a constant fill would hide.
            bytes[i] = static_cast<char>(i * 31 % 251);
        }
        return bytes;
    };
    WsTestClient client(runner.ws_port());
    client.send_json({{"command", "stream_xtexture_start"}, {"window_id", 1}});
    ASSERT_TRUE(plugin.wait_for_line("S2"));
    const std::string frame = image(6'000'000);
    plugin.send_frame(1, frame);
    EXPECT_TRUE(receives(client, "\x01" + frame, 20s)) << "a display frame";

    client.send_json({{"command", "xtexture_scan"}});
    ASSERT_TRUE(plugin.wait_for_line("G"));
    const std::string gallery_image = image(8'000'000);
    plugin.send_frame(150, gallery_image);
    // Base64 turns every 3 bytes into 4 characters, so the 8,000,000 bytes grow to 10,666,668
    // characters before the JSON around them is added.
    const std::string wanted = core::to_wire_json(
        {{"type", "xtexture_image"}, {"id", 150}, {"data", core::base64_encode(gallery_image)}});
    EXPECT_TRUE(receives(client, wanted, 20s)) << "a gallery image";
}

}  // namespace
}  // namespace panelora::service
