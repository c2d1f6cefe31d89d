#include "service/desktop/texture_scan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace panelora::service {
namespace {

using namespace std::chrono_literals;
using Order = TextureScan::Order;
using Stage = TextureScan::Stage;
using ms = std::chrono::milliseconds;

// A scan on a clock of its own: time moves in steps of 10 ms, the link as the test sets it, and
// every line the scan has sent is kept with the moment it went out.
class ScanClock {
  public:
    TextureScan scan;
    TextureScan::LinkView link{.connected = true, .serial = 1, .detected_texture_id = 0};
    TextureScan::Clock::time_point start{};
    ms now{0};

    struct Sent {
        ms at;
        TextureScan::Send send;
        bool operator==(const Sent&) const = default;
    };
    std::vector<Sent> sent;

    TextureScan::Clock::time_point at() const { return start + now; }
    // Moves on to `until`, looking at every step as the owner does.
    void run_to(ms until) {
        for (; now <= until; now += 10ms) {
            for (const TextureScan::Send& send : scan.advance(at(), link)) {
                sent.push_back({now, send});
            }
        }
        now = until;
    }
};

ScanClock::Sent line(int at_ms, Order order, long long texture_id = 0) {
    return {ms(at_ms), {order, texture_id}};
}

TEST(TextureScanTest, TheCockpitChooserStopsTheStreamsRescansThenAsksForItsGallery) {
    ScanClock clock;
    clock.scan.cockpit_gallery(clock.at());
    clock.run_to(1690ms);
    EXPECT_EQ(clock.scan.stage(), Stage::preparing);
    clock.run_to(1800ms);
    EXPECT_THAT(clock.sent,
                testing::ElementsAre(line(500, Order::stop_streams), line(700, Order::rescan),
                                     line(1700, Order::gallery)));
    EXPECT_EQ(clock.scan.stage(), Stage::receiving);

    clock.scan.picture_received();  // a frame may come before the count
    clock.scan.gallery_announced(2);
    EXPECT_EQ(clock.scan.stage(), Stage::receiving);
    clock.scan.picture_received();
    EXPECT_EQ(clock.scan.stage(), Stage::complete);
    EXPECT_FALSE(clock.scan.due()) << "a complete scan asks for no more looks";

    clock.scan.gallery(clock.at(), false);
    clock.run_to(2400ms);
    clock.scan.gallery_announced(0);
    EXPECT_EQ(clock.scan.stage(), Stage::no_textures);
}

TEST(TextureScanTest, ARequestWaitsForTheLinkAndGoesOutAgainAfterTheLinkWasLost) {
    ScanClock clock;
    clock.link.connected = false;
    clock.scan.gallery(clock.at(), false);
    clock.run_to(3000ms);
    EXPECT_EQ(clock.scan.stage(), Stage::waiting_for_link);
    EXPECT_TRUE(clock.sent.empty());

    clock.link = {.connected = true, .serial = 1};
    clock.run_to(4000ms);
    EXPECT_THAT(clock.sent, testing::ElementsAre(line(3500, Order::gallery)))
        << "once the link is up the request waits its delay, then goes out";
    EXPECT_EQ(clock.scan.stage(), Stage::receiving);

    clock.link.connected = false;
    clock.run_to(5000ms);
    EXPECT_EQ(clock.scan.stage(), Stage::lost);
    clock.link = {.connected = true, .serial = 2};
    clock.run_to(6000ms);
    ASSERT_EQ(clock.sent.size(), 2U);
    EXPECT_EQ(clock.sent[1], line(5500, Order::gallery));

    // Down and up again between two looks: the new connection knows nothing of the request.
    clock.link.serial = 3;
    clock.run_to(7000ms);
    ASSERT_EQ(clock.sent.size(), 3U);
    EXPECT_EQ(clock.sent[2], line(6500, Order::gallery));
}

TEST(TextureScanTest, TheDetectedTexturePollsBackOffAndTheTextureFollowsTheId) {
    // The plugin answers 0.5 s after the request: the polls at 100, 200 and 400 ms find nothing,
    // the one at 800 ms takes the id, and the texture is asked for 100 ms later.
    ScanClock answered;
    answered.scan.detected_texture(answered.at());
    answered.run_to(490ms);
    answered.link.detected_texture_id = 141;
    answered.run_to(1000ms);
    EXPECT_THAT(answered.sent, testing::ElementsAre(line(0, Order::request_texture_id),
                                                    line(900, Order::show_texture, 141)));
    EXPECT_EQ(answered.scan.found_texture_id(), 141);
    EXPECT_EQ(answered.scan.stage(), Stage::texture_requested);
    answered.scan.texture_received();
    EXPECT_EQ(answered.scan.stage(), Stage::complete);

    // A plugin that never answers: the tenth poll, 3.8 s after the request, ends the wait.
    ScanClock silent;
    silent.scan.detected_texture(silent.at());
    silent.run_to(3790ms);
    EXPECT_EQ(silent.scan.stage(), Stage::waiting_for_id);
    silent.run_to(3800ms);
    EXPECT_EQ(silent.scan.stage(), Stage::no_id);
    EXPECT_EQ(silent.sent.size(), 1U);
}

TEST(TextureScanTest, ARefreshScansTheGalleryWithTheIdOrAfterTwoSecondsWithout) {
    ScanClock answered;
    answered.scan.refresh(answered.at());
    answered.run_to(250ms);
    answered.link.detected_texture_id = 7;
    answered.run_to(500ms);
    EXPECT_THAT(answered.sent, testing::ElementsAre(line(0, Order::request_texture_id),
                                                    line(300, Order::gallery)));
    EXPECT_EQ(answered.scan.found_texture_id(), 7);
    EXPECT_FALSE(answered.scan.timed_out());

    ScanClock silent;
    silent.scan.refresh(silent.at());
    silent.run_to(2500ms);
    EXPECT_THAT(silent.sent, testing::ElementsAre(line(0, Order::request_texture_id),
                                                  line(2000, Order::gallery)));
    EXPECT_TRUE(silent.scan.timed_out());
    EXPECT_EQ(silent.scan.stage(), Stage::receiving);
}

}  // namespace
}  // namespace panelora::service
