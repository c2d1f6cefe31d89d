/*
 * Drives the frame fan-out by hand: frames go in through its callback, an event loop is polled
 * explicitly, and fake connections record what would have been sent. Time is a plain number that
 * the tests move, so the 60-per-second limit can be checked without waiting. A typical test
 * subscribes clients in the shared state, pushes a frame, and advances the clock before the next
 * frame of the same window. The last part feeds simulated arrival times straight into the limiter
 * function, without clients or a loop.
 */
#include "service/streams/frame_fanout.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "support/fake_connection.hpp"
#include "support/fake_xplane.hpp"
#include "support/log_capture.hpp"

namespace panelora::service {
namespace {

using test::FakeConnection;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fan-out reads time through a lambda over this fixture's clock and finds its audience in the
// shared state, so changing either takes effect without touching the fan-out itself.
class FrameFanOutTest : public ::testing::Test {
  protected:
    FrameFanOutTest() {
        // The state needs its loop before the first frame, since frames are handed over to it.
        state.set_loop(loop.get_executor());
        fanout.udp_sender().open(1048576);
        for (const auto& client : {tablet, phone}) {
            state.add_client(client);
        }
    }

    // A frame from the link, then what the service loop does with it.
    void frame(int window, const std::string& image) {
        fanout.frame_callback(core::share_bytes(image), window);
        loop.poll();
        // poll() leaves the context stopped once it runs out of work; without restart() the next
        // poll() would return at once and later frames would never be delivered.
        loop.restart();
    }
    // The frame period passes (for every window).
    void after_throttle(int = 0) { now += 1.0 / 60; }

    core::Config config;
    boost::asio::io_context loop;
    core::State state;
    // In seconds; stands still unless a test moves it, so consecutive frames carry the same time.
    double now = 1000.0;
    FrameFanOut fanout{config, state, [this] { return now; }};
    std::shared_ptr<FakeConnection> tablet = std::make_shared<FakeConnection>();
    std::shared_ptr<FakeConnection> phone = std::make_shared<FakeConnection>();
};

TEST_F(FrameFanOutTest, OnlyRequestedWindowsGoOutAtMostSixtyTimesASecond) {
    frame(2, "nobody asked");
    EXPECT_THAT(tablet->binaries, IsEmpty());

    state.subscribe_window(2, tablet);
    state.subscribe_window(3, tablet);
    frame(2, "first");  // the limiter was not touched by the unrequested frame
    frame(3, "other window");
    // The clock has not moved since "first", so this one is dropped, while window 3 got through at
    // the same instant because each window has its own limit.
    frame(2, "too soon");
    // The literals are split because a hex escape swallows every hex digit after it: "\x02first"
    // would read the f as part of the number.
    EXPECT_THAT(tablet->binaries, ElementsAre(std::string("\x02"
                                                          "first"),
                                              std::string("\x03"
                                                          "other window")));
    after_throttle(2);
    frame(2, "");
    EXPECT_EQ(tablet->binaries.back(), std::string("\x02")) << "a heartbeat is the id byte alone";
}

TEST_F(FrameFanOutTest, UdpClientsGetDatagramsInsteadOfWebSocketFrames) {
    test::FakeXplane listener;
    state.set_udp_texture_client(phone, {"127.0.0.1", listener.port()});
    state.subscribe_window(1, tablet);
    state.subscribe_window(1, phone);
    test::CapturedLog log;
    // One byte more than a datagram's 1394 image bytes, which forces a second datagram: 6 + 1394
    // and 6 + 1.
    frame(1, std::string(1395, 'u'));
    EXPECT_EQ(tablet->binaries.size(), 1u);
    // The phone is subscribed as well, but its UDP registration takes the place of the WebSocket
    // frame.
    EXPECT_THAT(phone->binaries, IsEmpty());
    const auto first = listener.receive();
    const auto second = listener.receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 6u + 1394);
    EXPECT_EQ(second->size(), 6u + 1);
    EXPECT_TRUE(log.contains("[UDP-Tex] First frame sent via UDP (win=1, 1395B, 1 client(s))"));
}

TEST_F(FrameFanOutTest, AClientStillSendingSkipsFramesWhileOthersGetThem) {
    tablet->hold_frames = true;  // the tablet's previous frame is still on its way
    state.subscribe_window(4, tablet);
    state.subscribe_window(4, phone);
    state.subscribe_window(5, tablet);
    frame(4, "one");
    after_throttle(4);
    frame(4, "two");
    // Goes out although the tablet still has a frame of window 4 pending: a client is held back
    // per window, not as a whole.
    frame(5, "other window");
    EXPECT_EQ(tablet->binaries, (std::vector<std::string>{"\x04one", "\x05other window"}));
    EXPECT_EQ(phone->binaries, (std::vector<std::string>{"\x04one", "\x04two"}))
        << "the phone is not held back";
    // Completes the send of "one", the oldest held callback, which makes the tablet eligible for
    // window 4 again. "two" is not sent afterwards; the next frame is "three".
    tablet->held.front()(true);
    after_throttle(4);
    frame(4, "three");
    EXPECT_EQ(tablet->binaries.back(), "\x04three");
}

TEST_F(FrameFanOutTest, EveryChangeOfTheAudienceCountsFromTheNextFrame) {
    state.subscribe_window(4, tablet);
    // Removing the client also ends its subscription, so the frame finds no audience.
    state.remove_client(tablet);
    frame(4, "nobody left");
    EXPECT_THAT(tablet->binaries, IsEmpty());

    state.subscribe_window(4, phone);
    // A full period passes before each later frame, so a missing one can only be due to the
    // audience and not to the rate limit.
    after_throttle();
    frame(4, "phone");
    test::FakeXplane listener;
    state.set_udp_texture_client(phone, {"127.0.0.1", listener.port()});
    after_throttle();
    frame(4, "over UDP");
    state.remove_udp_texture_client(phone);
    after_throttle();
    frame(4, "back on WebSocket");
    state.unsubscribe_window(4, phone);
    after_throttle();
    frame(4, "unsubscribed");
    EXPECT_EQ(phone->binaries, (std::vector<std::string>{"\x04phone",
                                                         "\x04"
                                                         "back on WebSocket"}));
    EXPECT_TRUE(listener.receive());
}

TEST_F(FrameFanOutTest, FramesWaitingForTheLoopGoTogetherAndTheNewestOfAWindowWins) {
    state.subscribe_window(1, tablet);
    state.subscribe_window(2, tablet);
    // Calls the callback directly, because frame() would poll the loop after each image and
    // nothing could pile up.
    fanout.frame_callback(core::share_bytes("old"), 1);
    fanout.frame_callback(core::share_bytes("other"), 2);
    after_throttle();
    fanout.frame_callback(core::share_bytes("new"), 1);
    // poll() returns the number of handlers it ran. "new" has replaced "old" before that single
    // handler runs.
    EXPECT_EQ(loop.poll(), 1u) << "one hand-over to the loop for all three";
    EXPECT_EQ(tablet->binaries, (std::vector<std::string>{"\x01new", "\x02other"}));
}

TEST_F(FrameFanOutTest, GalleryImagesGoToEveryClientAsJson) {
    fanout.set_gallery_active(true);
    state.subscribe_window(300, tablet);
    test::CapturedLog log;
    frame(150, "img");
    EXPECT_THAT(tablet->texts,
                ElementsAre(R"({"type": "xtexture_image", "id": 150, "data": "aW1n"})"));
    EXPECT_EQ(phone->texts, tablet->texts);
    // A subscribed window's id travels as a single byte, at most 255, so 300 fails and is logged.
    frame(300, "too wide an id");
    EXPECT_TRUE(log.contains("Error broadcasting frame: "));
    EXPECT_THAT(tablet->binaries, IsEmpty());
    state.unsubscribe_everywhere(tablet);
    after_throttle(300);
    frame(300, "ok");
    // The two texts are 150 and the last 300; the failed frame added none.
    EXPECT_EQ(tablet->texts.size(), 2u) << "as a gallery image an id of 300 still goes out";
}

TEST_F(FrameFanOutTest, AStreamKeepsFlowingWhenTheClockIsSetBack) {
    state.subscribe_window(1, tablet);
    frame(1, "before");
    // The clock drops from 1000 to -2600, far behind the last frame sent. A limiter that merely
    // waited for its next slot would block the stream for an hour.
    now -= 3600;  // an hour back, as a wall clock can be set
    frame(1, "after");
    after_throttle();
    frame(1, "and on");
    const std::string id(1, '\x01');
    EXPECT_EQ(tablet->binaries,
              (std::vector<std::string>{id + "before", id + "after", id + "and on"}));
}

// How many frames of a source pass the limit of 60 per second.
int frames_let_through(const std::vector<double>& arrivals) {
    // The limiter keeps no state of its own: the caller stores the slot and replaces it only when
    // a frame passes. Starting at 0, far before arrivals near 1000, lets the first frame through.
    double slot = 0;
    int passed = 0;
    for (const double now : arrivals) {
        if (const auto next = next_frame_slot(slot, now, 1.0 / 60)) {
            slot = *next;
            ++passed;
        }
    }
    return passed;
}

std::vector<double> source(double fps, double seconds, double jitter = 0) {
    std::vector<double> arrivals;
    for (int i = 0; i < static_cast<int>(fps * seconds); ++i) {
        // With a jitter of 2.5 ms the first frames come at 2.5, 14.17 and 34.58 ms. The shortest
        // gap is 11.67 ms, well under the 16.67 ms period, and still no frame may be lost.
        const double wobble = (i % 3 == 0   ? 1
                               : i % 3 == 1 ? -1
                                            : 0.5) *
                              jitter;  // late, early, a little late
        arrivals.push_back(1000 + i / fps + wobble);
    }
    return arrivals;
}

TEST(FrameRateLimit, KeepsASixtyFpsSourceWholeAndCapsFasterOnes) {
    // Both bounds are inclusive. Two seconds at 60 per second allow 120 frames, with one either
    // way for the faster sources. Two frames 10 ms apart must count as one, which limits how much
    // earliness the jitter case may be granted.
    const struct {
        const char* source;
        std::vector<double> arrivals;
        int lowest, highest;
    } cases[] = {
        {"60 fps, steady", source(60, 2), 120, 120},
        {"60 fps, frames 2.5 ms early or late", source(60, 2, 0.0025), 120, 120},
        {"30 fps", source(30, 2), 60, 60},
        {"120 fps", source(120, 2), 119, 121},
        {"1000 fps", source(1000, 2), 119, 121},
        {"two frames 10 ms apart", {1000, 1000.010}, 1, 1},
        {"60 fps, clock set back a minute halfway",
         [] {
             std::vector<double> arrivals = source(60, 1);
             for (const double t : source(60, 1)) {
                 // The second half would have begun at 1001 and begins at 941 instead. At most one
                 // of the 120 frames may be lost over the jump.
                 arrivals.push_back(t - 60 + 1);
             }
             return arrivals;
         }(),
         119, 120},
    };
    for (const auto& c : cases) {
        const int passed = frames_let_through(c.arrivals);
        EXPECT_GE(passed, c.lowest) << c.source;
        EXPECT_LE(passed, c.highest) << c.source;
    }
}

}  // namespace
}  // namespace panelora::service
