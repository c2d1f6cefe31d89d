/*
 * Drives real viewer windows against a fake plugin that sends PNG frames over the texture link.
 * The fixture points the configuration at that plugin; a test then opens a viewer, waits for the
 * connection, sends frames and acts through keys and the mouse. Results are read from the viewer's
 * counters and pixels, the session's click map, its file, the log and the commands that reach the
 * fake X-Plane. Frames, dialogs and link changes arrive through the event loop, so the tests pump
 * it until a condition holds before they check further.
 */
#include "ui/viewer/desktop_viewer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <string>
#include <vector>

#include "support/fake_plugin.hpp"
#include "support/ws_client.hpp"
#include "ui/desktop_fixture.hpp"
#include "ui/view_panels/view_panels_menu.hpp"
#include "ui/viewer/command_search_dialog.hpp"

namespace panelora::test {
namespace {

namespace fs = std::filesystem;

// Encodes a picture of one colour in memory. PNG loses nothing, so a test can compare a grabbed
// pixel with exactly the colour it asked for.
std::string png_filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage::save() needs a device that can be written to, so the buffer is opened first.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Adds window 3 to the windows the default header already offers. Its name holds MID, which is
// what gives the display a click map.
Json viewer_header() {
    Json header = FakePlugin::default_header();
    header["windows"].push_back(
        Json{{"id", 3}, {"name", "MID CDU"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}});
    return header;
}

// The desktop with its texture link connected to a fake plugin that offers a window with a click
// map ("MID CDU", 3) and one without ("PFD", 1).
class DesktopViewerTest : public DesktopFixture {
  protected:
    // The plugin member is built before the body runs, so its port can be read here. All settings
    // are in place before a test calls open_window(). The reconnect delay of 0.1 s and the grace
    // period of 0.2 s keep the waits for a returning or stopping link short.
    DesktopViewerTest() : plugin(viewer_header()) {
        config.PLUGIN_TEXTURE_PORT = plugin.port();
        config.PLUGIN_RECONNECT_SECONDS = 0.1;
        config.RECEIVER_STOP_GRACE_SECONDS = 0.2;
        probes.xplane = true;
    }

    // Opens a viewer the way the tools do and takes the last one in the list as the new one. The
    // result is null when no viewer is open, so callers check it before use.
    ui::DesktopViewer* open_viewer(int id, const std::string& name) {
        desktop->view_tools().open_viewer_and_switch(id, name);
        const auto viewers = tools().viewers();
        return viewers.empty() ? nullptr : viewers.back();
    }
    // A first viewer, once the link it holds is up.
    ui::DesktopViewer* open_connected_viewer(int id, const std::string& name) {
        // The window comes first, then the viewer, whose hold starts the link; waiting for the
        // connection before that would run out. Failed waits are recorded but do not stop the
        // test, and the viewer is returned all the same.
        open_window();
        ui::DesktopViewer* viewer = open_viewer(id, name);
        EXPECT_TRUE(plugin.wait_for_connections(1));
        EXPECT_TRUE(pump_until([&] { return port().link().connected(); }));
        return viewer;
    }

    // Sends a frame and waits until the viewer has shown it.
    bool show_frame(ui::DesktopViewer* viewer, const std::string& png) {
        // Read before the frame goes out, so that only a frame shown after this point ends the
        // wait. The frame goes to the viewer's own window id.
        const long long before = viewer->frames_shown();
        plugin.send_frame(static_cast<std::uint32_t>(viewer->window_id()), png);
        return pump_until([&] { return viewer->frames_shown() > before; });
    }

    // Answers the viewer's open command search with a typed command.
    bool choose_command(ui::DesktopViewer* viewer, const QString& command) {
        // The search opens some time after the click, so this waits for it. False means that it
        // never came, or that it was still open after Return.
        if (!pump_until([&] { return viewer->command_search() != nullptr; })) {
            return false;
        }
        ui::CommandSearchDialog* search = viewer->command_search();
        EXPECT_EQ(search->windowTitle(), "Learn Click - Search Command");
        auto& field = child<QLineEdit>(*search, "SearchField");
        field.setText(command);
        QTest::keyClick(&field, Qt::Key_Return);
        return pump_until([&] { return viewer->command_search() == nullptr; });
    }

    // Lies inside the test's own directory, so learned spots never touch a real user's files. The
    // tests find generic.json here.
    fs::path mappings = dir / "appdata" / "mappings";
    FakePlugin plugin;
};

TEST_F(DesktopViewerTest, FramesAppearOnceEachAndAnIdleViewerPaintsNothing) {
    ui::DesktopViewer* viewer = open_connected_viewer(3, "MID CDU");
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->windowTitle(), "Desktop Viewer - MID CDU");
    // The requests fit a hexadecimal mask with one bit per window id: window 3 is bit 3, which
    // gives 8. When window 1 joins below, 8 + 2 = 10 gives "SA".
    EXPECT_TRUE(plugin.wait_for_line("S8")) << "the plugin is asked for window 3";
    EXPECT_EQ(child<QLabel>(*viewer, "ViewerHint").text(),
              "Press F11 for Fullscreen | Ctrl+L for Learn Mode | Ctrl+R for Refresh Background");

    ASSERT_TRUE(show_frame(viewer, png_filled({100, 100}, QColor(0, 160, 0))));
    EXPECT_EQ(viewer->last_img_size(), QSize(100, 100));
    EXPECT_TRUE(pump_until([&] { return viewer->size() == QSize(100, 100); }));
    // The sampled pixel is high up in the picture, clear of the hint at the bottom.
    EXPECT_EQ(viewer->grab().toImage().pixelColor(50, 20), QColor(0, 160, 0));

    // Nothing new comes: nothing is decoded or painted again.
    QTest::qWait(200);
    // The wait before this line lets paints still due from the first frame finish. Counted too
    // early, they would look like painting in an idle viewer.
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
    EXPECT_EQ(tools().viewers().size(), 2U);
}

// The hint never covers the display: while it shows, the picture stands above it.
TEST_F(DesktopViewerTest, TheHintStandsBelowThePicture) {
    ui::DesktopViewer* viewer = open_connected_viewer(1, "PFD");
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(show_frame(viewer, png_filled({400, 400}, QColor(0, 160, 0))));
    const auto& hint = child<QLabel>(*viewer, "ViewerHint");
    ASSERT_TRUE(pump_until([&] { return viewer->size() == QSize(400, 400); }));
    ASSERT_TRUE(hint.isVisible());
    const QImage shown = viewer->grab().toImage();
    // Two rows above the hint, in the middle of the width, the picture must still be there; a gap
    // between the two would show another colour.
    EXPECT_EQ(shown.pixelColor(200, hint.geometry().top() - 2), QColor(0, 160, 0))
        << "the picture reaches down to the hint";
    // Sampled near the left edge in the hint's lowest rows, where the picture's green would appear
    // if it ran on underneath.
    EXPECT_NE(shown.pixelColor(2, hint.geometry().bottom() - 1), QColor(0, 160, 0))
        << "and does not run on under it";
}

TEST_F(DesktopViewerTest, ALearnedSpotSendsItsCommandToXplane) {
    ui::DesktopViewer* viewer = open_connected_viewer(3, "MID CDU");
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(show_frame(viewer, png_filled({100, 100}, Qt::darkGray)));
    ASSERT_TRUE(pump_until([&] { return viewer->size() == QSize(100, 100); }));
    // While the hint shows, the picture has less than the full window, and a click at (50, 50)
    // would not be its centre. The rectangle expected below counts on the full 100 x 100.
    QTest::qWait(ui::VIEWER_HINT_MS);  // the hint gives the whole window back to the picture
    ASSERT_TRUE(pump_until([&] { return !child<QLabel>(*viewer, "ViewerHint").isVisible(); }));

    QTest::keyClick(viewer, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(viewer->learn_mode());
    QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(50, 50));
    ASSERT_TRUE(choose_command(viewer, "sim/FMS/CDU1_exec"));
    const Json& table = session().click_maps().table;
    ASSERT_TRUE(table.contains("MID"));
    ASSERT_EQ(table["MID"].size(), 1U);
    const std::vector<double> rect = table["MID"][0]["rect"].get<std::vector<double>>();
    // The click at 50 of 100 pixels is 0.5 of the picture, and the spot reaches 0.02 to each side:
    // 0.48 to 0.52. The tolerance is there because these sums are not exact in binary.
    EXPECT_THAT(rect, testing::ElementsAre(
                          testing::DoubleNear(0.48, 1e-12), testing::DoubleNear(0.48, 1e-12),
                          testing::DoubleNear(0.52, 1e-12), testing::DoubleNear(0.52, 1e-12)));
    EXPECT_TRUE(logged("[Viewer] Saved mapping: sim/FMS/CDU1_exec at [0.48, 0.48, 0.52, 0.52]"));
    // The placeholder aircraft: the plugin has not named one.
    EXPECT_TRUE(logged("[Viewer] Mappings saved to " + (mappings / "generic.json").string()));
    // The file must hold the same table as the session, not just the new spot.
    EXPECT_EQ(Json::parse(read_file(mappings / "generic.json")), table);

    // Cancelled: nothing learned.
    QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(pump_until([&] { return viewer->command_search() != nullptr; }));
    // Rejecting the dialog must leave the table alone, hence still one spot after the second
    // click.
    viewer->command_search()->reject();
    ASSERT_TRUE(pump_until([&] { return viewer->command_search() == nullptr; }));
    EXPECT_EQ(session().click_maps().table["MID"].size(), 1U);

    // Ctrl+Shift+L ends learn mode. While it is on, a click opens the search; the click below must
    // send a command instead.
    QTest::keyClick(viewer, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_FALSE(viewer->learn_mode());
    xplane.discard_waiting();  // the service's subscriptions, never read here
    // Two pixels right of the learned click: 52 / 100 = 0.52 lies on the right edge of the spot,
    // and the edge still counts as a hit.
    QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(52, 50));
    EXPECT_EQ(xplane.receive_command(), "sim/FMS/CDU1_exec");
    EXPECT_TRUE(logged("[Viewer] Click match! Sending Command: sim/FMS/CDU1_exec"));
}

// A display whose name holds none of MID, LEFT and RIGHT keeps no spots: learn mode says so rather
// than let a chosen command look stored.
TEST_F(DesktopViewerTest, LearnModeOnADisplayWithoutAClickMapSaysSo) {
    ui::DesktopViewer* viewer = open_connected_viewer(1, "PFD");
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(show_frame(viewer, png_filled({100, 100}, Qt::darkGray)));
    QTest::keyClick(viewer, Qt::Key_L, Qt::ControlModifier);
    QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(50, 50));
    ASSERT_TRUE(pump_until([&] { return !message_boxes(*viewer).empty(); }));
    EXPECT_EQ(message_boxes(*viewer)[0]->windowTitle(), "Learn Mode");
    EXPECT_THAT(message_boxes(*viewer)[0]->text().toStdString(),
                testing::HasSubstr("only displays whose name holds MID, LEFT or RIGHT"));
    EXPECT_EQ(viewer->command_search(), nullptr) << "no search opens for nothing";
}

// The link goes while the learn mode's search is open: the viewer says so and stays, the search
// with it, and what is chosen is still learned. (Closing the viewer under its open search freed
// what the search's own event loop still used.)
TEST_F(DesktopViewerTest, ALostLinkLeavesTheViewerAndItsOpenSearchInPlace) {
    ui::DesktopViewer* viewer = open_connected_viewer(3, "MID CDU");
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(show_frame(viewer, png_filled({100, 100}, Qt::darkGray)));
    QTest::keyClick(viewer, Qt::Key_L, Qt::ControlModifier);
    QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(50, 50));
    ASSERT_TRUE(pump_until([&] { return viewer->command_search() != nullptr; }));

    // Set before the connection closes. With X-Plane still reported as running, the link could be
    // back after 0.1 s and the lost state would be gone before it is seen.
    probes.xplane = false;  // X-Plane quits: the link does not come back
    plugin.close_connection();
    EXPECT_TRUE(pump_until([&] { return viewer->link_lost(); }));
    EXPECT_TRUE(logged("[Viewer] Connection lost. Window 3 waits for the link."));
    QTest::qWait(200);
    // The 200 ms before this are twice the reconnect delay, time enough for a viewer that closes
    // itself to do so.
    ASSERT_EQ(tools().viewers().size(), 1U) << "the viewer stays open";
    ASSERT_TRUE(choose_command(viewer, "sim/FMS/CDU1_exec"));
    EXPECT_EQ(session().click_maps().table["MID"].size(), 1U);

    // X-Plane comes back: the display shows again.
    probes.xplane = true;
    // The count includes the connection closed above, so 2 means that the link has come back once.
    ASSERT_TRUE(plugin.wait_for_connections(2));
    EXPECT_TRUE(pump_until([&] { return !viewer->link_lost(); }));
    EXPECT_TRUE(show_frame(viewer, png_filled({100, 100}, Qt::darkGray)));
}

TEST_F(DesktopViewerTest, ADamagedClickMapIsReportedAndNotOverwrittenByOpening) {
    // Cut off in the middle of a rectangle, so it cannot be parsed.
    const std::string damaged = "{\"MID\": [{\"rect\": [0.1, 0.1,";
    fs::create_directories(mappings);
    // Written before the first viewer opens, because opening is what loads the map.
    write_file(mappings / "generic.json", damaged);
    ui::DesktopViewer* viewer = open_connected_viewer(3, "MID CDU");
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(logged("[Viewer] Error loading mappings: "));
    viewer->close();
    ASSERT_TRUE(pump_until([&] { return tools().viewers().empty(); }));
    // A second opening must neither report the damage again nor write the empty table over the
    // file. The user can then still repair it by hand.
    ASSERT_NE(open_viewer(3, "MID CDU"), nullptr);
    QTest::qWait(200);
    EXPECT_EQ(log_text().count("Error loading mappings"), 1);
    EXPECT_EQ(read_file(mappings / "generic.json"), damaged);
    EXPECT_EQ(session().click_maps().table, Json::object());
}

TEST_F(DesktopViewerTest, ClosingLeavesAWindowAnAppStreamsRequestedAndStopsTheLinkAfterTheLast) {
    state.DEBUG_MODE = true;
    ui::DesktopViewer* streamed = open_connected_viewer(3, "MID CDU");
    WsTestClient app(port().ws_port());
    app.send_json({{"command", "stream_xtexture_start"}, {"window_id", 3}});
    // The app's request has to be registered before the viewer closes. Otherwise window 3 would
    // lose its last user and the check below would fail.
    ASSERT_TRUE(pump_until([&] { return !state.window_subscribers(3).empty(); }));

    ui::DesktopViewer* alone = open_viewer(1, "PFD");
    ASSERT_NE(streamed, nullptr);
    ASSERT_NE(alone, nullptr);
    // The viewer gives up its own interest in window 3 only. The window stays requested for as
    // long as the app or another viewer uses it.
    streamed->close();
    EXPECT_TRUE(logged("[Viewer] Closing window 3. Cleaning up subscription..."));
    EXPECT_TRUE(state.is_window_requested(3)) << "the app still streams it";
    EXPECT_TRUE(state.is_window_requested(1));

    // The app stops while the other viewer still shows window 1: window 1 stays requested.
    app.send_json({{"command", "stream_xtexture_stop"}, {"window_id", 3}});
    ASSERT_TRUE(pump_until([&] { return !state.is_window_requested(3); }));
    EXPECT_TRUE(state.is_window_requested(1));
    EXPECT_TRUE(port().link().running());

    alone->close();
    // Closing does not stop the link at once, so this waits through the grace period set in the
    // fixture.
    EXPECT_TRUE(pump_until([&] { return !port().link().running(); }))
        << "the last hold's end stops the link after the grace period";
    EXPECT_TRUE(state.REQUESTED_WINDOWS().empty());
}

TEST_F(DesktopViewerTest, FullScreenTogglesAndKeepsItsSizeWhenTheImageChanges) {
    ui::DesktopViewer* viewer = open_connected_viewer(1, "PFD");
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(show_frame(viewer, png_filled({100, 100}, Qt::darkGray)));

    QTest::keyClick(viewer, Qt::Key_F11);
    EXPECT_TRUE(viewer->fullscreen());
    EXPECT_TRUE(pump_until([&] { return viewer->isFullScreen(); }));
    // The window system may apply the new size later than the full screen state. Recorded too
    // early, full_size would still be 100 x 100.
    EXPECT_TRUE(pump_until([&] { return viewer->size() != QSize(100, 100); }));
    EXPECT_FALSE(child<QLabel>(*viewer, "ViewerHint").isVisible());
    const QSize full_size = viewer->size();
    // The size differs from the first frame's on purpose; an equal one could not show whether the
    // window follows the picture.
    ASSERT_TRUE(show_frame(viewer, png_filled({120, 60}, Qt::darkGray)));
    EXPECT_EQ(viewer->size(), full_size) << "no resize in full screen";
    // Keeps the size the window was last fitted to, not that of the latest frame. Because it is
    // still 100 x 100, the 120 x 60 frame sent after Escape counts as a change and resizes the
    // window.
    EXPECT_EQ(viewer->last_img_size(), QSize(100, 100));

    QTest::keyClick(viewer, Qt::Key_Escape);
    EXPECT_FALSE(viewer->fullscreen());
    EXPECT_TRUE(pump_until([&] { return !viewer->isFullScreen(); }));
    ASSERT_TRUE(show_frame(viewer, png_filled({120, 60}, Qt::darkGray)));
    EXPECT_TRUE(pump_until([&] { return viewer->size() == QSize(120, 60); }));

    // A double click enters full screen just as F11 does.
    QTest::mouseDClick(viewer, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(viewer->fullscreen());
}

}  // namespace
}  // namespace panelora::test
