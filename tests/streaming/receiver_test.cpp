/*
 * Drives a PaneloraReceiver against a FakePlugin over a loopback socket and checks both
 * directions: the command lines the plugin records, and the windows, frames, text messages and log
 * lines the receiver makes of the bytes it is sent. A typical test sets up callbacks and
 * subscriptions, calls the fixture's start(), pushes bytes through the plugin and waits for their
 * effect. The callbacks may run on another thread than the test, so the fixture's mutex guards
 * what they collect.
 */
#include "streaming/receiver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "core/formats/wire_json.hpp"
#include "support/fake_connection.hpp"
#include "support/fake_plugin.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"

namespace panelora::streaming {
namespace {

using test::eventually;
using ::testing::ElementsAre;

struct Frame {
    int window;
    std::string image;
};

class ReceiverTest : public ::testing::Test {
  protected:
    ReceiverTest() {
        receiver.set_on_windows_detected([this](const WindowMap& windows,
                                                const std::string& aircraft,
                                                const std::string& status) {
            const std::lock_guard lock(mutex);
            // A report is flattened to "count aircraft status": the default header gives "2 B738
            // ready", and one with no windows and an empty aircraft name reads "0  standby" with
            // two spaces.
            reports.push_back(std::to_string(windows.size()) + " " + aircraft + " " + status);
        });
    }
    // Stops the receiver while every member still exists: its callbacks use mutex, frames and
    // reports, which are declared after it and so are destroyed before it.
    ~ReceiverTest() override { receiver.stop(); }

    // Returns once the plugin has the connection and its first line, so a test can send at once.
    // It has to return void because ASSERT_TRUE leaves the function with a plain return.
    void start() {
        receiver.start([this](const core::SharedBytes& image, int window) {
            const std::lock_guard lock(mutex);
            frames.push_back({window, *image});
        });
        ASSERT_TRUE(plugin.wait_for_connections(1));
        ASSERT_TRUE(plugin.wait_for_line("D"));
    }

    // Copies under the lock, so a test can index the result while frames keep arriving. The mutex
    // is not recursive: a test that already holds it must not call this.
    std::vector<Frame> received() {
        const std::lock_guard lock(mutex);
        return frames;
    }
    bool received_count(std::size_t count) {
        return eventually([&] { return received().size() >= count; });
    }
    std::vector<std::string> windows_reports() {
        const std::lock_guard lock(mutex);
        return reports;
    }

    test::FakePlugin plugin;
    core::State state;
    std::atomic<bool> xplane_running{true};
    PaneloraReceiver receiver{
        state, ReceiverOptions{"127.0.0.1", plugin.port(), [this] { return xplane_running.load(); },
                               0.05, 0.05}};
    std::mutex mutex;
    std::vector<Frame> frames;
    std::vector<std::string> reports;
    const std::shared_ptr<test::FakeConnection> viewer = std::make_shared<test::FakeConnection>();

    // Makes `windows` the requested ones, as a client subscribing to them would.
    void request(const std::set<int>& windows) {
        for (const int window : state.REQUESTED_WINDOWS()) {
            state.unsubscribe_window(window, viewer);
        }
        for (const int window : windows) {
            state.subscribe_window(window, viewer);
        }
    }
};

TEST_F(ReceiverTest, TheHeaderDescribesTheWindowsAndTheSubscriptionFollows) {
    request({1, 2});
    start();
    EXPECT_TRUE(plugin.wait_for_line("S6"));
    EXPECT_THAT(plugin.lines(), ElementsAre("D", "S6")) << "D first, then the subscription";
    EXPECT_TRUE(receiver.connected());
    EXPECT_EQ(receiver.windows(), (WindowMap{{1, "PFD"}, {2, "ND"}}));
    // The header gives window 1 as x 0, y 512, w 512, h 512; a rect holds edges, so it ends at 0 +
    // 512 and 512 + 512.
    EXPECT_EQ(receiver.window_rects().at(1), (WindowRect{0, 512, 512, 1024}));
    EXPECT_EQ(receiver.texture_size(), std::make_pair(2048, 2048));
    EXPECT_EQ(receiver.aircraft_name(), "B738");
    EXPECT_EQ(receiver.scan_status(), "ready");
    EXPECT_THAT(windows_reports(), ElementsAre("2 B738 ready"));
}

// The mask is hexadecimal with bit n for window n: 63 sets the top bit of 64, 3 gives 8. Numbers
// outside 0 to 63 add no bit, so {64} is expected as S0 and {-1, 3} as S8.
TEST_F(ReceiverTest, SubscriptionMasksCoverWindowsZeroToSixtyThree) {
    start();
    const struct {
        std::set<int> windows;
        const char* line;
    } cases[] = {{{1, 2}, "S6"}, {{0}, "S1"}, {{63}, "S8000000000000000"},
                 {{64}, "S0"},   {{}, "S0"},  {{-1, 3}, "S8"}};
    for (const auto& c : cases) {
        request(c.windows);
        receiver.sync_subscriptions();
        EXPECT_TRUE(eventually([&] { return plugin.lines().back() == c.line; })) << c.line;
    }
}

TEST_F(ReceiverTest, FramesReachTheirCallbacks) {
    std::vector<std::string> backgrounds;
    receiver.set_bg_callback([&](const core::SharedBytes& image) {
        const std::lock_guard lock(mutex);
        backgrounds.push_back(*image);
    });
    receiver.set_window(3);
    start();
    test::CapturedLog log;

    // Pins the plugin's frame layout byte by byte: marker 0x21, window 3 at offset 2, and 10000,
    // which is 0x2710, at offset 8 with the low byte first.
    const std::string header = test::FakePlugin::frame(3, std::string(10000, 'p')).substr(0, 16);
    EXPECT_EQ(header,
              std::string("\x21\x00\x03\x00\x00\x00\x00\x00\x10\x27\x00\x00\x00\x00\x00\x00", 16));
    plugin.send_frame(3, std::string(10000, 'p'));
    plugin.send_frame(3, "");  // heartbeat
    plugin.send_frame(255, "background");
    plugin.send_frame(140, "gallery");
    // Four frames go out but three are awaited: the one for 255 goes to the background callback,
    // which is why index 2 below is window 140.
    ASSERT_TRUE(received_count(3));
    const auto frames_now = received();
    EXPECT_EQ(frames_now[0].window, 3);
    EXPECT_EQ(frames_now[0].image.size(), 10000u);
    EXPECT_EQ(frames_now[1].window, 3);
    EXPECT_TRUE(frames_now[1].image.empty()) << "heartbeats reach the callback too";
    EXPECT_EQ(frames_now[2].window, 140);
    EXPECT_EQ(receiver.window_images().at(3)->size(), 10000u) << "a heartbeat keeps the last image";
    EXPECT_EQ(receiver.last_image_data()->size(), 10000u);
    EXPECT_TRUE(eventually([&] {
        const std::lock_guard lock(mutex);
        return backgrounds == std::vector<std::string>{"background"};
    }));
    EXPECT_FALSE(log.contains("Passing Image ID"))
        << "a line per frame is a debug line: with debug mode off it would bury the log";
}

TEST_F(ReceiverTest, TextMessagesAreReadAndBadOnesSkipped) {
    std::vector<long long> galleries;
    std::vector<Json> airports;
    receiver.set_on_gallery_start([&](long long count) {
        const std::lock_guard lock(mutex);
        galleries.push_back(count);
    });
    receiver.set_on_airport_data([&](const Json& airport) {
        const std::lock_guard lock(mutex);
        airports.push_back(airport);
    });
    start();
    test::CapturedLog log;
    // Each kind of message comes once well formed and once broken. The frame behind them marks the
    // end: the stream is read in order, so when it arrives all six lines have been handled and
    // need no waiting.
    plugin.send_raw("T:42\nGS:5\nA: {\"icao\": \"KSEA\"}\nT:abc\nGSX\nA:{broken\n");
    plugin.send_frame(1, "after");
    ASSERT_TRUE(received_count(1));
    EXPECT_EQ(receiver.detected_texture_id(), 42);
    EXPECT_EQ(received()[0].image, "after") << "the connection stayed";
    // Taken only here because received() above locks the same mutex, which one thread cannot lock
    // twice.
    const std::lock_guard lock(mutex);
    EXPECT_THAT(galleries, ElementsAre(5));
    ASSERT_EQ(airports.size(), 1u);
    EXPECT_EQ(airports[0]["icao"], "KSEA");
    EXPECT_TRUE(log.contains("[PaneloraReceiver] Error parsing texture ID: "));
    EXPECT_TRUE(log.contains("[PaneloraReceiver] Error parsing Airport Data: "));
}

TEST_F(ReceiverTest, AHeaderUpdateFollowedByAFrameWithoutLineFeedLosesNothing) {
    start();
    Json update = test::FakePlugin::default_header();
    update["windows"] = Json::array({Json{{"id", 5}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}});
    update["texture_name"] = "panel";
    // No line feed ends this JSON, so the first one in the stream is the fifth byte of the image.
    // Reading up to a line feed would swallow the frame's 16-byte header and "line".
    plugin.send_raw(core::to_wire_json(update) +
                    test::FakePlugin::frame(5, std::string("line\nfeed inside", 16)));
    ASSERT_TRUE(received_count(1));
    EXPECT_EQ(received()[0].image, std::string("line\nfeed inside", 16));
    // The entry has no name, so the window is expected under "Win" and its id; its rect ends at 1
    // + 3 and 2 + 4.
    EXPECT_EQ(receiver.windows(), (WindowMap{{5, "Win5"}}));
    EXPECT_EQ(receiver.window_rects().at(5), (WindowRect{1, 2, 4, 6}));
    EXPECT_EQ(receiver.texture_name(), "panel");
}

TEST_F(ReceiverTest, AHeaderFailingPartWayKeepsWhatItReadAndTheConnection) {
    start();
    test::CapturedLog log;
    // The text in width is what fails. Aircraft and texture name are read before it and stick; the
    // size and the window list keep their values from the greeting, so the empty list here must
    // not clear the two windows.
    plugin.send_raw(
        R"({"aircraft": "C172", "texture_name": "panel", "width": "wide", "windows": []})"
        "\n");
    plugin.send_frame(1, "after");
    ASSERT_TRUE(received_count(1));
    EXPECT_EQ(receiver.aircraft_name(), "C172");
    EXPECT_EQ(receiver.texture_name(), "panel");
    EXPECT_EQ(receiver.texture_size(), std::make_pair(2048, 2048)) << "the failing field on: kept";
    EXPECT_EQ(receiver.windows().size(), 2u);
    EXPECT_THAT(windows_reports(), ElementsAre("2 B738 ready")) << "no list from a failed header";
    EXPECT_TRUE(log.contains("[PaneloraReceiver] Header parse error: "));
}

TEST_F(ReceiverTest, ALastLineWithoutLineFeedCountsWhenTheStreamEnds) {
    std::vector<long long> galleries;
    receiver.set_on_gallery_start([&](long long count) {
        const std::lock_guard lock(mutex);
        galleries.push_back(count);
    });
    start();
    plugin.send_raw("GS:3");
    plugin.close_connection();
    ASSERT_TRUE(plugin.wait_for_connections(2)) << "the link reconnects";
    EXPECT_TRUE(eventually([&] {
        const std::lock_guard lock(mutex);
        return galleries == std::vector<long long>{3};
    }));
}

TEST_F(ReceiverTest, ADesynchronisedStreamIsRebuilt) {
    const std::vector<std::string> breakages = {
        "Tx" + std::string(14, '\0'),          // "T" without the colon
        test::FakePlugin::frame(1, "x", '?'),  // wrong marker
        test::FakePlugin::frame(1, "").substr(0, 8) +
            std::string("\x81\xf0\xfa\x02\0\0\0\0", 8),  // 50,000,001 bytes
    };
    start();
    int connections = 1;
    for (const std::string& broken : breakages) {
        plugin.send_raw(broken);
        plugin.send_frame(1, "never delivered");
        ++connections;
        ASSERT_TRUE(plugin.wait_for_connections(connections));
        EXPECT_TRUE(eventually([&] { return receiver.connected(); }));
    }
    EXPECT_TRUE(received().empty()) << "nothing of a broken connection is delivered";
    EXPECT_THAT(windows_reports(), ::testing::Contains("0  standby"));
}

TEST_F(ReceiverTest, AConnectionEndingMidImageDeliversNoPartOfIt) {
    start();
    plugin.send_raw(test::FakePlugin::frame(2, std::string(10000, 'x')).substr(0, 16 + 5000));
    plugin.close_connection();
    ASSERT_TRUE(plugin.wait_for_connections(2)) << "the link reconnects";
    plugin.send_frame(2, "whole");
    ASSERT_TRUE(received_count(1));
    EXPECT_EQ(received()[0].image, "whole");
}

// X-Plane quitting closes the plugin's side between two messages: an ordinary end, not an error.
// A connection cut inside a message is one.
TEST_F(ReceiverTest, ThePluginClosingBetweenMessagesIsAnOrdinaryEnd) {
    const std::string ordinary = "[PaneloraReceiver] The plugin closed the connection";
    // The last case sends 17 of its frame's 19 bytes: the whole header and one of three image
    // bytes. An empty last_bytes leaves the greeting as the connection's only data.
    const struct {
        const char* what;
        std::string last_bytes;
        std::string expected;
        bool error;
    } cases[] = {
        {"closed after a frame", test::FakePlugin::frame(2, "x"), ordinary, false},
        {"closed right after the header", "", ordinary, false},
        {"cut inside an image", test::FakePlugin::frame(2, "xyz").substr(0, 17),
         "[PaneloraReceiver] Error: Stream closed during Image data read", true},
    };
    start();
    int connections = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::CapturedLog log(/*debug_mode=*/true);
        if (!c.last_bytes.empty()) {
            plugin.send_raw(c.last_bytes);
        }
        plugin.close_connection();
        ASSERT_TRUE(plugin.wait_for_connections(++connections)) << "the link reconnects";
        EXPECT_TRUE(eventually([&] { return log.contains(c.expected); }));
        // Checked after the expected line is in, since an absent error means nothing until the end
        // has been logged.
        EXPECT_EQ(log.contains("[PaneloraReceiver] Error:"), c.error);
    }
    EXPECT_THAT(windows_reports(), ::testing::Contains("0  standby"));
}

TEST_F(ReceiverTest, ManualModeSendsTheOverrideInstead) {
    Json header = test::FakePlugin::default_header();
    header["texture_name"] = "no2Dpanel";
    plugin.set_header(header);
    request({7});
    // With this header and a chosen window the link sends O7; an ordinary subscription to window 7
    // would read S80 (1 << 7 is 0x80).
    receiver.set_window(7);
    start();
    EXPECT_TRUE(plugin.wait_for_line("O7"));
    EXPECT_THAT(plugin.lines(), ElementsAre("D", "O7"));

    header["status"] = "scanning";
    plugin.send_raw(core::to_wire_json(header) + "\n");
    EXPECT_TRUE(eventually([&] { return receiver.scan_status() == "scanning"; }));
    // This call must stay silent during a scan. The T requested after it travels on the same
    // connection, so once T is there any earlier line would be too.
    receiver.sync_subscriptions();
    receiver.request_texture_id();
    EXPECT_TRUE(plugin.wait_for_line("T"));
    EXPECT_THAT(plugin.lines(), ElementsAre("D", "O7", "T")) << "nothing while the plugin scans";
}

TEST_F(ReceiverTest, CommandLinesAreCheckedAndClamped) {
    EXPECT_FALSE(receiver.send_command("D")) << "not connected";
    start();
    ASSERT_TRUE(plugin.wait_for_line("S0"));  // the link's own lines first
    // Quality is clamped to 1 through 100, so 0 goes out as Q1 and 250 as Q100; numeric text
    // counts, while other text and 1e300 are refused without a line.
    EXPECT_TRUE(receiver.set_quality(0));
    EXPECT_TRUE(receiver.set_quality(250));
    EXPECT_TRUE(receiver.set_quality("55"));
    EXPECT_FALSE(receiver.set_quality("high"));
    EXPECT_FALSE(receiver.set_quality(1e300)) << "beyond any whole number";
    // A line feed inside a command would reach the plugin as two lines, so it is refused.
    EXPECT_FALSE(receiver.send_command("Q5\nD"));
    EXPECT_TRUE(receiver.rename_window(2, "Lower ND"));
    EXPECT_TRUE(plugin.wait_for_line("R2 Lower ND"));
    EXPECT_THAT(plugin.lines(), ElementsAre("D", "S0", "Q1", "Q100", "Q55", "R2 Lower ND"));
    EXPECT_EQ(receiver.windows().at(2), "Lower ND");
}

TEST_F(ReceiverTest, StartingTwiceKeepsTheCallbackAndStoppingKeepsTheWindows) {
    start();
    int second_callback = 0;
    receiver.start([&](const core::SharedBytes&, int) { ++second_callback; });
    plugin.send_frame(1, "x");
    ASSERT_TRUE(received_count(1));
    EXPECT_EQ(second_callback, 0);

    receiver.stop();
    EXPECT_FALSE(receiver.running());
    EXPECT_TRUE(eventually([&] { return !receiver.connected(); })) << "a stopped link is not";
    EXPECT_EQ(receiver.windows().size(), 2u);
    EXPECT_FALSE(receiver.send_command("D"));
    receiver.reset();
    EXPECT_TRUE(receiver.windows().empty());
}

TEST_F(ReceiverTest, NoConnectionWhileXPlaneIsNotRunning) {
    xplane_running = false;
    // Calls the receiver directly since the fixture's start() would wait for a connection. The
    // absence of one gives no event to wait for, hence the fixed sleep before the check.
    receiver.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(plugin.lines().empty());
    xplane_running = true;
    EXPECT_TRUE(plugin.wait_for_connections(1));
}

}  // namespace
}  // namespace panelora::streaming
