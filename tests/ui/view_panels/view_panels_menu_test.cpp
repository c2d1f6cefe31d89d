/*
 * Tests the "View Panels" menu and what its entries and the X-Plane badge set off, in a real main
 * window beside a fake plugin. A test sets probes, debug mode or machine ID first, then opens the
 * window and usually the menu, because these decide which entries appear. Triggered entries lead
 * on to viewers, the export and the gallery, which share the desktop's one link through holds. The
 * last test needs no window: it checks how the launch command is built and that a started process
 * gets its arguments.
 */
#include "ui/view_panels/view_panels_menu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <string>
#include <vector>

#include "support/fake_plugin.hpp"
#include "ui/desktop_fixture.hpp"
#include "ui/export/export_presenter.hpp"
#include "ui/textures/gallery_window.hpp"
#include "ui/viewer/desktop_viewer.hpp"

namespace panelora::test {
namespace {

namespace fs = std::filesystem;

// Separators become "---", so that one comparison covers the entries, their order and their
// grouping.
std::vector<std::string> entries_of(const QMenu* menu) {
    std::vector<std::string> texts;
    for (const QAction* action : menu->actions()) {
        texts.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    }
    return texts;
}

// Gives null when no entry has exactly this text.
QAction* entry(const QMenu* menu, const std::string& text) {
    for (QAction* action : menu->actions()) {
        if (action->text().toStdString() == text) {
            return action;
        }
    }
    return nullptr;
}

// The main window beside a fake companion plugin, with X-Plane's folder holding the plugin.
class ViewToolsTest : public DesktopFixture {
  protected:
    // The header is a parameter so that a derived fixture can offer another aircraft. The body
    // runs once the plugin exists and has its port, and before a test opens the window.
    explicit ViewToolsTest(Json header = FakePlugin::default_header()) : plugin(std::move(header)) {
        config.PLUGIN_TEXTURE_PORT = plugin.port();
        config.PLUGIN_RECONNECT_SECONDS = 0.1;
        fs::create_directories(xplane_dir / "Resources/plugins/PaneloraBridge");
    }

    // Clicks "View Panels" and waits for the menu it brings up.
    QMenu* open_menu() {
        auto& button = child<QPushButton>(window(), "ViewPanels");
        // A click on a disabled button would be lost without a trace.
        EXPECT_TRUE(pump_until([&] { return button.isEnabled(); }));
        QTest::mouseClick(&button, Qt::LeftButton);
        // The menu may come up well after the click, since the program first looks several times
        // for windows. Until then there may be no menu object, hence the null check.
        EXPECT_TRUE(pump_until([&] {
            const QMenu* menu = desktop->view_tools().menu();
            return menu != nullptr && menu->isVisible();
        }));
        // Can be null if the wait above ran out, as EXPECT does not end the test; the callers
        // assert on it.
        return desktop->view_tools().menu();
    }

    FakePlugin plugin;
    fs::path xplane_dir = dir / "X-Plane 12";
};

TEST_F(ViewToolsTest, TheMenuStartsTheLinkAndOffersOneEntryPerWindow) {
    probes.xplane = true;
    open_window();
    QMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    // Not the admin machine and not in debug mode: the windows alone.
    EXPECT_EQ(entries_of(menu), (std::vector<std::string>{"---", "PFD (ID 1)", "ND (ID 2)"}));
    EXPECT_TRUE(port().link().running()) << "held while the menu is up";
    EXPECT_TRUE(plugin.wait_for_line("D"));

    entry(menu, "ND (ID 2)")->trigger();
    EXPECT_TRUE(logged("Server View: Switching to Window 2 (ND)"));
    // The count of looks is back at zero once the menu is up.
    EXPECT_EQ(desktop->view_tools().view_retry_count(), 0);
    ASSERT_EQ(tools().viewers().size(), 1U);
    menu->close();
    EXPECT_TRUE(plugin.wait_for_line("S4")) << "the viewer holds the link once the menu is gone";
    EXPECT_TRUE(port().link().running());
}

class ViewToolsWithoutWindowsTest : public ViewToolsTest {
  protected:
    // The plugin answers and reports itself ready, but its list of windows is empty, which is not
    // the same as X-Plane being closed.
    ViewToolsWithoutWindowsTest()
        : ViewToolsTest(
              Json{{"aircraft", "B738"}, {"status", "ready"}, {"windows", Json::array()}}) {}
};

TEST_F(ViewToolsWithoutWindowsTest, AfterThreeLooksTheMenuSaysNoWindows) {
    probes.xplane = true;
    // Debug mode adds the two tool entries, and the steps checked below are logged with its mark.
    state.DEBUG_MODE = true;
    open_window();
    QMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries_of(menu), (std::vector<std::string>{"Show Texture", "Export Aircraft", "---",
                                                          "(No Windows Detected)"}));
    EXPECT_FALSE(entry(menu, "(No Windows Detected)")->isEnabled());
    EXPECT_TRUE(entry(menu, "Export Aircraft")->isEnabled());
    // The first retry waits for the receiver to start, the second and third for windows. After
    // that the menu opens with what there is, so no fourth may be logged.
    for (const char* line :
         {"[DEBUG] Opening view menu but receiver not running. Starting on-demand...",
          "[DEBUG] Waiting for receiver to start, retry 1...",
          "[DEBUG] No windows yet, scheduling retry 2...",
          "[DEBUG] No windows yet, scheduling retry 3..."}) {
        EXPECT_TRUE(logged(line)) << line;
    }
    EXPECT_FALSE(log_text().contains("retry 4"));
    // Set back, so that the next opening gets its full number of looks.
    EXPECT_EQ(desktop->view_tools().view_retry_count(), 0);
}

TEST_F(ViewToolsTest, ExportAircraftPacksIntoTheApplicationDataFolder) {
    // Collects the addresses the program wants opened; it must exist before the export comes to
    // its end.
    OpenedUrls opened;
    probes.xplane = true;
    state.DEBUG_MODE = true;
    open_window();
    QMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    entry(menu, "Export Aircraft")->trigger();
    // The export asks with the debug scan. The answer below is sent only after this line, so that
    // it belongs to the scan.
    ASSERT_TRUE(plugin.wait_for_line("G+"));
    ASSERT_TRUE(pump_until([&] {
        const ui::ExportProgressWindow* progress = tools().export_window().progress_window();
        return progress != nullptr && progress->isVisible();
    }));
    // One picture announced and one sent completes the gallery, which lets the export go on to
    // packing.
    plugin.send_raw(FakePlugin::gallery_start(1));
    plugin.send_frame(12, "image-12");
    // Filled in by the wait below, which takes the newest box. Packing gets up to 20 seconds.
    QMessageBox* question = nullptr;
    ASSERT_TRUE(pump_until(
        [&] {
            const auto boxes = message_boxes(window());
            question = boxes.empty() ? nullptr : boxes.back();
            return question != nullptr;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(question->windowTitle(), "Export Complete");
    // "No" leads to sending by hand: the folder is opened and a box explains, both checked below.
    question->button(QMessageBox::No)->click();

    // The plugin's aircraft "B738" has no author.
    const fs::path exports = dir / "appdata" / "exports";
    // "Unknown" stands in the name where the author would be.
    EXPECT_TRUE(fs::exists(exports / "Unknown_B738.zip"));
    ASSERT_TRUE(pump_until([&] { return !opened.urls.empty(); }));
    // Opened exactly once, and it is the folder, not the archive in it.
    EXPECT_EQ(opened.urls,
              std::vector<std::string>{QUrl::fromLocalFile(QString::fromStdString(exports.string()))
                                           .toString()
                                           .toStdString()});
    ASSERT_FALSE(message_boxes(window()).empty());
    EXPECT_EQ(message_boxes(window()).back()->windowTitle(), "Manual Send");
}

TEST_F(ViewToolsTest, TheAdminMachineSeesTheLayoutToolsEvenWithXplaneClosed) {
    // The file has small letters, no dashes and a line break at its end, while the setting has
    // capitals and dashes. Both must count as the same machine.
    write_file(dir / "machine-id", "4c4c4544004235108058b4c04f564433\n");
    config.deployment.AdminMachineId = "4C4C4544-0042-3510-8058-B4C04F564433";
    open_window();
    QMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    // The layout tools work without the simulator, so they stay above the note that X-Plane is not
    // running.
    EXPECT_EQ(entries_of(menu), (std::vector<std::string>{"Visual Layout Editor", "Database Viewer",
                                                          "---", "(X-Plane Not Running)"}));
    EXPECT_FALSE(port().link().running());  // nothing to show from a closed X-Plane
}

TEST_F(ViewToolsTest, TheBadgeLaunchesXplaneOrSaysWhyNot) {
    const fs::path executable = xplane_dir / "X-Plane-x86_64";
    // Instead of X-Plane, a script that writes down its working folder, which shows where the
    // program was started.
    write_file(executable, "#!/bin/sh\npwd > launched.txt\n");
    ASSERT_EQ(::chmod(executable.c_str(), 0755), 0);
    open_window();

    QTest::mouseClick(&child<QLabel>(window(), "XPlaneBadge"), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return fs::exists(xplane_dir / "launched.txt"); }));
    // The shell creates the file before pwd writes to it, so the file can exist and still be
    // empty; reading it right away could fail.
    EXPECT_TRUE(pump_until([&] { return read_file(xplane_dir / "launched.txt") != ""; }));
    EXPECT_EQ(read_file(xplane_dir / "launched.txt"), xplane_dir.string() + "\n");
    EXPECT_TRUE(logged("Launching X-Plane: " + executable.string()));

    // The same click with the program gone must name the full path it looked for.
    fs::remove(executable);
    QTest::mouseClick(&child<QLabel>(window(), "XPlaneBadge"), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !message_boxes(window()).empty(); }));
    EXPECT_EQ(message_boxes(window())[0]->text().toStdString(),
              "Could not find X-Plane executable at:\n" + executable.string());

    // The executable is still missing, yet the click now answers that X-Plane is running.
    probes.xplane = true;
    QTest::mouseClick(&child<QLabel>(window(), "XPlaneBadge"), Qt::LeftButton);
    EXPECT_TRUE(logged("X-Plane is already running."));
}

// The telemetry reader resets the desktop's link when the aircraft changes, so that the windows
// start afresh: a window that holds the link gets a new connection at once.
TEST_F(ViewToolsTest, AnAircraftChangeStartsTheDesktopLinkAfresh) {
    probes.xplane = true;
    open_window();
    // Stands for an open window: without a hold there would be nobody to reconnect for.
    auto gallery = port().link().hold();
    ASSERT_TRUE(plugin.wait_for_connections(1));
    // Both windows are known, so the first connection has done its work before the aircraft
    // changes.
    ASSERT_TRUE(pump_until([&] { return port().link().windows().size() == 2; }));

    const auto socket = state.sock.get();
    ASSERT_NE(socket, nullptr);
    const std::string aircraft =
        R"({"aircraft": {"name": "A20N", "icao": "a20n", "author": "Toliss"}})";
    // Goes to the port of the desktop's own telemetry socket, so the change takes the same path as
    // real data.
    xplane.send_to(socket->local_endpoint().port(),
                   std::vector<std::uint8_t>(aircraft.begin(), aircraft.end()));
    // The count covers the whole test: the first connection and the one after the reset.
    EXPECT_TRUE(plugin.wait_for_connections(2)) << "a fresh connection for the window holding it";
    EXPECT_TRUE(pump_until([&] { return port().link().connected(); }));
    gallery.reset();
}

// The conflict rule of the texture gallery, in the tool windows' owner.
TEST_F(ViewToolsTest, TheGalleryOpensOnceAndOnlyWithoutAViewer) {
    probes.xplane = true;
    open_window();
    tools().open_viewer(1, "PFD");
    EXPECT_EQ(tools().open_gallery(), nullptr);
    const auto boxes = message_boxes(window());
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0]->windowTitle(), "Conflict");
    EXPECT_EQ(boxes[0]->text().toStdString(),
              "Cannot open Texture Viewer while a Desktop Viewer is active.\nThis causes a "
              "conflict. Please close all Desktop Viewers first.");
    boxes[0]->close();
    // Closing alone is not enough; the wait that follows lets the event loop take the viewer off
    // the list before the gallery is asked for again.
    tools().viewers().front()->close();
    ASSERT_TRUE(pump_until([&] { return tools().viewers().empty(); }));
    ui::TextureSelector* gallery = tools().open_gallery();
    ASSERT_NE(gallery, nullptr);
    EXPECT_TRUE(gallery->isVisible());
    // The same pointer, so no second window was made.
    EXPECT_EQ(tools().open_gallery(), gallery) << "the one gallery comes to the front";
}

// macOS opens X-Plane's bundle with the system's "open", the bundle its argument (not its working
// folder, which left "open" with nothing to open); the starter passes arguments as given.
TEST(XplaneLaunchTest, TheBundleIsOpenedAsAnArgumentAndStartedProcessesGetTheirArguments) {
    const TempDir dir;
    const fs::path bundle = dir / "X-Plane.app";
    // An empty folder with the right name is enough to be planned as a bundle.
    fs::create_directories(bundle);
    const ui::XplaneLaunch plan =
        ui::plan_xplane_launch(ui::DesktopPlatform::mac, false, false, dir.path());
    ASSERT_EQ(plan.kind, ui::XplaneLaunch::Kind::open_bundle);
    EXPECT_EQ(ui::launch_command(plan), (ui::LaunchCommand{"open", {bundle.string()}, dir.path()}));

    const fs::path marker = dir / "started with";
    std::string error;
    // With sh -c the first word after the script becomes $0, so the marker shows that an argument
    // with a space arrives in one piece. The script names its file without a path, which also
    // proves the working folder.
    ASSERT_TRUE(ui::start_detached(
        {"/bin/sh", {"-c", "printf %s \"$0\" > \"started with\"", "the argument"}, dir.path()},
        error))
        << error;
    // The process is detached and cannot be waited for, so the file is read until the text is
    // there.
    EXPECT_TRUE(eventually([&] { return read_file(marker) == "the argument"; }));
}

}  // namespace
}  // namespace panelora::test
