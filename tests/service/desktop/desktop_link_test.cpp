#include "service/desktop/desktop_link.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "support/fake_plugin.hpp"
#include "support/ports.hpp"
#include "support/wait.hpp"

namespace panelora::service {
namespace {

using namespace std::chrono_literals;
using Stage = TextureScan::Stage;

// The frames and reports one hold received, from the link thread and the workers.
struct Inbox {
    std::mutex mutex;
    std::vector<int> frames;
    std::vector<Stage> stages;
    std::vector<long long> counts;

    LinkHold::FrameCallback on_frame() {
        return [this](const core::SharedBytes&, int id) {
            const std::lock_guard lock(mutex);
            frames.push_back(id);
        };
    }
    LinkHold::GalleryCallback on_gallery() {
        return [this](long long count) {
            const std::lock_guard lock(mutex);
            counts.push_back(count);
        };
    }
    LinkHold::ScanCallback on_scan() {
        return [this](const ScanReport& report) {
            const std::lock_guard lock(mutex);
            stages.push_back(report.stage);
        };
    }
    std::size_t frame_count() {
        const std::lock_guard lock(mutex);
        return frames.size();
    }
    bool saw(Stage stage) {
        const std::lock_guard lock(mutex);
        return std::find(stages.begin(), stages.end(), stage) != stages.end();
    }
};

class DesktopLinkTest : public testing::Test {
  protected:
    std::unique_ptr<DesktopLink> make_link(std::uint16_t port) {
        return std::make_unique<DesktopLink>(
            state, workers,
            streaming::ReceiverOptions{.host = "127.0.0.1",
                                       .port = port,
                                       .xplane_running = [] { return true; },
                                       .reconnect_seconds = 0.05,
                                       .poll_seconds = 0.05},
            200ms);
    }
    bool line_count(const test::FakePlugin& plugin, const std::string& line, std::size_t count) {
        return test::eventually([&] {
            const auto lines = plugin.lines();
            return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line)) >= count;
        });
    }

    core::State state;
    core::WorkerPool workers{{.threads = 2, .queue_limit = 64}};
};

TEST_F(DesktopLinkTest, TheLinkRunsWhileHeldAndStopsAfterTheGraceOnceNobodyHoldsIt) {
    test::FakePlugin plugin;
    auto link = make_link(plugin.port());
    EXPECT_FALSE(link->running()) << "nobody asked for it";

    auto viewer = link->hold();
    ASSERT_TRUE(plugin.wait_for_connections(1));
    ASSERT_TRUE(test::eventually([&] { return link->connected(); }));
    auto editor = link->hold();
    viewer.reset();
    EXPECT_TRUE(link->running()) << "the last viewer closing leaves the editor's link alone";

    // One window for the next within the grace period: the same connection goes on.
    editor.reset();
    auto next = link->hold();
    next.reset();
    EXPECT_TRUE(link->running());
    EXPECT_TRUE(test::eventually([&] { return !link->running(); }))
        << "stopped once the grace period passed without a hold";
    EXPECT_TRUE(test::eventually([&] { return plugin.open_connections().empty(); }));

    // The aircraft changes while a window holds the link: it starts afresh for that window.
    auto gallery = link->hold();
    ASSERT_TRUE(plugin.wait_for_connections(2));
    link->stop_for_aircraft_change();
    link->reset_for_aircraft_change();
    EXPECT_TRUE(plugin.wait_for_connections(3)) << "a new connection for the holds there are";
}

TEST_F(DesktopLinkTest, EveryHoldGetsEveryFrameUntilItEndsAndTheExportLeavesTheOthersTheirs) {
    test::FakePlugin plugin;
    auto link = make_link(plugin.port());
    Inbox gallery_inbox;
    Inbox editor_inbox;
    auto gallery = link->hold(gallery_inbox.on_frame(), gallery_inbox.on_gallery());
    auto editor = link->hold(editor_inbox.on_frame());
    ASSERT_TRUE(test::eventually([&] { return link->connected(); }));

    plugin.send_frame(141, "first");
    ASSERT_TRUE(test::eventually(
        [&] { return gallery_inbox.frame_count() == 1 && editor_inbox.frame_count() == 1; }));

    // The export borrows the callbacks as from a link of its own and puts back what it found.
    layouts::PictureSource& pictures = link->picture_source();
    std::atomic<int> exported{0};
    const auto found =
        pictures.exchange_picture_callback([&](const core::SharedBytes&, int) { ++exported; });
    EXPECT_FALSE(found) << "the export finds its own empty slot";
    plugin.send_frame(18, "second");
    ASSERT_TRUE(test::eventually([&] { return exported == 1; }));
    pictures.exchange_picture_callback(found);
    plugin.send_frame(19, "third");
    EXPECT_TRUE(test::eventually([&] { return gallery_inbox.frame_count() == 3; }))
        << "a gallery open during an export keeps its frames after the export";

    editor.reset();
    plugin.send_frame(20, "fourth");
    ASSERT_TRUE(test::eventually([&] { return gallery_inbox.frame_count() == 4; }));
    EXPECT_EQ(editor_inbox.frame_count(), 3U) << "no frame reaches a hold that has ended";
    EXPECT_EQ(exported, 1);
}

TEST_F(DesktopLinkTest, ATextureAHoldHadStreamedIsWithdrawnWhenItEnds) {
    test::FakePlugin plugin;
    auto link = make_link(plugin.port());
    state.hold_window(1);
    auto viewer = link->hold();
    auto editor = link->hold();
    ASSERT_TRUE(line_count(plugin, "D", 1)) << "the link's greeting";
    ASSERT_TRUE(editor->show_texture(141));
    ASSERT_TRUE(plugin.wait_for_line("O141"));

    editor.reset();
    EXPECT_TRUE(line_count(plugin, "D", 2)) << "the plugin's state for the connection is reset";
    EXPECT_TRUE(line_count(plugin, "S2", 2)) << "and the windows still wanted come back";
    EXPECT_TRUE(link->running());
}

TEST_F(DesktopLinkTest, AHoldsScanWaitsForThePluginAndFollowsItsGallery) {
    const std::uint16_t port = test::free_port(SOCK_STREAM);
    auto link = make_link(port);
    Inbox inbox;
    auto gallery = link->hold(inbox.on_frame(), inbox.on_gallery());
    gallery->set_on_scan(inbox.on_scan());
    gallery->scan_gallery(false, 0ms);
    EXPECT_TRUE(test::eventually([&] { return inbox.saw(Stage::waiting_for_link); }));

    test::FakePlugin plugin(test::FakePlugin::default_header(), port);
    plugin.set_gallery({{18, "a"}, {21, "b"}});
    EXPECT_TRUE(plugin.wait_for_line("G")) << "the request goes out once X-Plane is there";
    EXPECT_TRUE(test::eventually([&] { return inbox.saw(Stage::complete); }));
    EXPECT_THAT(inbox.counts, testing::ElementsAre(2));
    EXPECT_EQ(inbox.frame_count(), 2U);
}

}  // namespace
}  // namespace panelora::service
