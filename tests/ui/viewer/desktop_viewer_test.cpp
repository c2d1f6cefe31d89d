#include "ui/viewer/desktop_viewer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <string>
#include <vector>

#include "support/fake_plugin.hpp"
#include "support/ws_client.hpp"
#include "ui/desktop_fixture.hpp"

namespace panelora::test {
namespace {

namespace fs = std::filesystem;

std::string png_filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

Json viewer_header() {
    Json header = FakePlugin::default_header();
    header["windows"].push_back(
        Json{{"id", 3}, {"name", "MID CDU"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}});
    return header;
}

// The main window with its texture link connected to a fake plugin that offers a window with a
// click map ("MID CDU", 3) and one without ("PFD", 1).
class DesktopViewerTest : public DesktopFixture {
  protected:
    DesktopViewerTest() : plugin(viewer_header()) {
        config.PLUGIN_TEXTURE_PORT = plugin.port();
        config.PLUGIN_RECONNECT_SECONDS = 0.1;
        probes.xplane = true;
    }

    void connect_link() {
        open_window();
        window->panelora_receiver().start();
        ASSERT_TRUE(plugin.wait_for_connections(1));
        ASSERT_TRUE(pump_until([&] { return window->panelora_receiver().connected(); }));
    }

    ui::DesktopViewer* open_viewer(int id, const std::string& name) {
        window->view_tools->open_viewer_and_switch(id, name);
        const auto viewers = window->desktop_viewers();
        return viewers.empty() ? nullptr : viewers.back();
    }

    // Sends a frame and waits until the viewer has shown it.
    bool show_frame(ui::DesktopViewer* viewer, const std::string& png) {
        const long long before = viewer->frames_shown();
        plugin.send_frame(static_cast<std::uint32_t>(viewer->window_id()), png);
        return pump_until([&] { return viewer->frames_shown() > before; });
    }

    bool logged(const std::string& text) {
        return pump_until(
            [&] { return window->log_area->toPlainText().contains(QString::fromStdString(text)); });
    }

    fs::path mappings = dir / "appdata" / "mappings";
    FakePlugin plugin;
};

TEST_F(DesktopViewerTest, FramesAppearOnceEachAndAnIdleViewerPaintsNothing) {
    connect_link();
    ui::DesktopViewer* viewer = open_viewer(3, "MID CDU");
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->windowTitle(), "Desktop Viewer - MID CDU");
    EXPECT_TRUE(plugin.wait_for_line("S8")) << "the plugin is asked for window 3";
    EXPECT_EQ(viewer->lbl_hint->text(),
              "Press F11 for Fullscreen | Ctrl+L for Learn Mode | Ctrl+R for Refresh Background");

    ASSERT_TRUE(show_frame(viewer, png_filled({100, 100}, QColor(0, 160, 0))));
    EXPECT_EQ(viewer->last_img_size(), QSize(100, 100));
    EXPECT_TRUE(pump_until([&] { return viewer->size() == QSize(100, 100); }));
    EXPECT_EQ(viewer->grab().toImage().pixelColor(50, 20), QColor(0, 160, 0));

    // The same image stays in the link's table: it is neither decoded nor painted again.
    QTest::qWait(200);
    const long long paints = viewer->paints();
    QTest::qWait(300);
    EXPECT_EQ(viewer->frames_shown(), 1);
    EXPECT_EQ(viewer->paints(), paints);

    ASSERT_TRUE(show_frame(viewer, png_filled({100, 100}, QColor(200, 0, 0))));
    EXPECT_EQ(viewer->grab().toImage().pixelColor(50, 20), QColor(200, 0, 0));

    // A second viewer of another window beside the first.
    ui::DesktopViewer* second = open_viewer(1, "PFD");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(plugin.wait_for_line("SA"));
    EXPECT_TRUE(show_frame(second, png_filled({60, 40}, QColor(0, 0, 200))));
    EXPECT_EQ(second->last_img_size(), QSize(60, 40));
    EXPECT_EQ(window->desktop_viewers().size(), 2U);
}

TEST_F(DesktopViewerTest, ALearnedSpotSendsItsCommandToXplane) {
    std::vector<std::string> offered = {"sim/FMS/CDU1_exec"};
    choose_viewer_command = [&](QWidget*) -> std::optional<std::string> {
        if (offered.empty()) {
            return std::nullopt;
        }
        std::string command = offered.front();
        offered.erase(offered.begin());
        return command;
    };
    connect_link();
    ui::DesktopViewer* viewer = open_viewer(3, "MID CDU");
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(show_frame(viewer, png_filled({100, 100}, Qt::darkGray)));
    ASSERT_TRUE(pump_until([&] { return viewer->size() == QSize(100, 100); }));

    QTest::keyClick(viewer, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(viewer->learn_mode());
    QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(50, 50));
    const Json& table = window->click_maps().table;
    ASSERT_TRUE(table.contains("MID"));
    ASSERT_EQ(table["MID"].size(), 1U);
    const std::vector<double> rect = table["MID"][0]["rect"].get<std::vector<double>>();
    EXPECT_THAT(rect, testing::ElementsAre(
                          testing::DoubleNear(0.48, 1e-12), testing::DoubleNear(0.48, 1e-12),
                          testing::DoubleNear(0.52, 1e-12), testing::DoubleNear(0.52, 1e-12)));
    EXPECT_TRUE(logged("[Viewer] Saved mapping: sim/FMS/CDU1_exec at [0.48, 0.48, 0.52, 0.52]"));
    // The placeholder aircraft: the plugin has not named one.
    EXPECT_TRUE(logged("[Viewer] Mappings saved to " + (mappings / "generic.json").string()));
    EXPECT_EQ(Json::parse(read_file(mappings / "generic.json")), table);

    QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(20, 20));  // cancelled: nothing learned
    EXPECT_EQ(window->click_maps().table["MID"].size(), 1U);

    QTest::keyClick(viewer, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_FALSE(viewer->learn_mode());
    xplane.discard_waiting();  // the service's subscriptions, never read here
    QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(52, 50));
    EXPECT_EQ(xplane.receive_command(), "sim/FMS/CDU1_exec");
    EXPECT_TRUE(logged("[Viewer] Click match! Sending Command: sim/FMS/CDU1_exec"));
}

TEST_F(DesktopViewerTest, ADamagedClickMapIsReportedAndNotOverwrittenByOpening) {
    const std::string damaged = "{\"MID\": [{\"rect\": [0.1, 0.1,";
    fs::create_directories(mappings);
    write_file(mappings / "generic.json", damaged);
    connect_link();
    ui::DesktopViewer* viewer = open_viewer(3, "MID CDU");
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(logged("[Viewer] Error loading mappings: "));
    viewer->close();
    ASSERT_TRUE(pump_until([&] { return window->desktop_viewers().empty(); }));
    ASSERT_NE(open_viewer(3, "MID CDU"), nullptr);
    QTest::qWait(200);
    EXPECT_EQ(window->log_area->toPlainText().count("Error loading mappings"), 1);
    EXPECT_EQ(read_file(mappings / "generic.json"), damaged);
    EXPECT_EQ(window->click_maps().table, Json::object());
}

TEST_F(DesktopViewerTest, ClosingLeavesAWindowAnAppStreamsRequestedAndStopsTheLinkAfterTheLast) {
    state.DEBUG_MODE = true;
    connect_link();
    WsTestClient app(service->ws_port());
    app.send_json({{"command", "stream_xtexture_start"}, {"window_id", 3}});
    ASSERT_TRUE(pump_until([&] { return !state.window_subscribers(3).empty(); }));

    ui::DesktopViewer* streamed = open_viewer(3, "MID CDU");
    ui::DesktopViewer* alone = open_viewer(1, "PFD");
    ASSERT_NE(streamed, nullptr);
    ASSERT_NE(alone, nullptr);
    streamed->close();
    EXPECT_TRUE(logged("[Viewer] Closing window 3. Cleaning up subscription..."));
    EXPECT_TRUE(state.is_window_requested(3)) << "the app still streams it";
    EXPECT_TRUE(state.is_window_requested(1));

    // The app stops while the other viewer still shows window 1: window 1 stays requested.
    app.send_json({{"command", "stream_xtexture_stop"}, {"window_id", 3}});
    ASSERT_TRUE(pump_until([&] { return !state.is_window_requested(3); }));
    EXPECT_TRUE(state.is_window_requested(1));
    EXPECT_TRUE(window->panelora_receiver().running());

    alone->close();
    EXPECT_TRUE(logged("[DEBUG] No more active viewers. Stopping PaneloraReceiver..."));
    EXPECT_TRUE(pump_until([&] { return !window->panelora_receiver().running(); }));
    EXPECT_TRUE(state.REQUESTED_WINDOWS().empty());
}

TEST_F(DesktopViewerTest, FullScreenTogglesAndKeepsItsSizeWhenTheImageChanges) {
    connect_link();
    ui::DesktopViewer* viewer = open_viewer(1, "PFD");
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(show_frame(viewer, png_filled({100, 100}, Qt::darkGray)));

    QTest::keyClick(viewer, Qt::Key_F11);
    EXPECT_TRUE(viewer->fullscreen());
    EXPECT_TRUE(pump_until([&] { return viewer->isFullScreen(); }));
    EXPECT_TRUE(pump_until([&] { return viewer->size() != QSize(100, 100); }));
    EXPECT_FALSE(viewer->lbl_hint->isVisible());
    const QSize full_size = viewer->size();
    ASSERT_TRUE(show_frame(viewer, png_filled({120, 60}, Qt::darkGray)));
    EXPECT_EQ(viewer->size(), full_size) << "no resize in full screen";
    EXPECT_EQ(viewer->last_img_size(), QSize(100, 100));

    QTest::keyClick(viewer, Qt::Key_Escape);
    EXPECT_FALSE(viewer->fullscreen());
    EXPECT_TRUE(pump_until([&] { return !viewer->isFullScreen(); }));
    ASSERT_TRUE(show_frame(viewer, png_filled({120, 60}, Qt::darkGray)));
    EXPECT_TRUE(pump_until([&] { return viewer->size() == QSize(120, 60); }));

    QTest::mouseDClick(viewer, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(viewer->fullscreen());
}

TEST_F(DesktopViewerTest, ALostLinkClosesTheViewerAndTheGalleryConflictsWithAnOpenOne) {
    connect_link();
    ASSERT_NE(open_viewer(1, "PFD"), nullptr);
    window->view_tools->open_texture_selector();
    ASSERT_FALSE(message_boxes(*window).empty());
    EXPECT_EQ(message_boxes(*window).back()->windowTitle(), "Conflict");

    window->panelora_receiver().stop();
    EXPECT_TRUE(logged("[Viewer] Connection lost. Closing window 1"));
    EXPECT_TRUE(pump_until([&] { return window->desktop_viewers().empty(); }));
    EXPECT_FALSE(state.is_window_requested(1));
}

}  // namespace
}  // namespace panelora::test
