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
#include <boost/asio/post.hpp>
#include <future>
#include <string>
#include <vector>

#include "support/fake_plugin.hpp"
#include "ui/desktop_fixture.hpp"
#include "ui/export/export_presenter.hpp"

namespace panelora::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries_of(const QMenu* menu) {
    std::vector<std::string> texts;
    for (const QAction* action : menu->actions()) {
        texts.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    }
    return texts;
}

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
    explicit ViewToolsTest(Json header = FakePlugin::default_header()) : plugin(std::move(header)) {
        config.PLUGIN_TEXTURE_PORT = plugin.port();
        config.PLUGIN_RECONNECT_SECONDS = 0.1;
        fs::create_directories(xplane_dir / "Resources/plugins/PaneloraBridge");
    }

    // Clicks "View Panels" and waits for the menu it brings up.
    QMenu* open_menu() {
        QPushButton* button = window->addon_panel->row("PaneloraBridge")->btn_view;
        EXPECT_TRUE(pump_until([&] { return button->isEnabled(); }));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(pump_until([&] {
            const QMenu* menu = window->view_tools->menu();
            return menu != nullptr && menu->isVisible();
        }));
        return window->view_tools->menu();
    }

    bool logged(const std::string& text) {
        return pump_until(
            [&] { return window->log_area->toPlainText().contains(QString::fromStdString(text)); });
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
    EXPECT_TRUE(window->panelora_receiver().running());
    EXPECT_TRUE(plugin.wait_for_line("D"));

    entry(menu, "ND (ID 2)")->trigger();
    EXPECT_TRUE(logged("Server View: Switching to Window 2 (ND)"));
    EXPECT_EQ(window->view_tools->view_retry_count(), 0);
}

class ViewToolsWithoutWindowsTest : public ViewToolsTest {
  protected:
    ViewToolsWithoutWindowsTest()
        : ViewToolsTest(
              Json{{"aircraft", "B738"}, {"status", "ready"}, {"windows", Json::array()}}) {}
};

TEST_F(ViewToolsWithoutWindowsTest, AfterThreeLooksTheMenuSaysNoWindows) {
    probes.xplane = true;
    state.DEBUG_MODE = true;
    open_window();
    QMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries_of(menu), (std::vector<std::string>{"Show Texture", "Export Aircraft", "---",
                                                          "(No Windows Detected)"}));
    EXPECT_FALSE(entry(menu, "(No Windows Detected)")->isEnabled());
    EXPECT_TRUE(entry(menu, "Export Aircraft")->isEnabled());
    for (const char* line :
         {"[DEBUG] Opening view menu but receiver not running. Starting on-demand...",
          "[DEBUG] Waiting for receiver to start, retry 1...",
          "[DEBUG] No windows yet, scheduling retry 2...",
          "[DEBUG] No windows yet, scheduling retry 3..."}) {
        EXPECT_TRUE(logged(line)) << line;
    }
    EXPECT_FALSE(window->log_area->toPlainText().contains("retry 4"));
    EXPECT_EQ(window->view_tools->view_retry_count(), 0);
}

TEST_F(ViewToolsTest, ExportAircraftPacksIntoTheApplicationDataFolder) {
    probes.xplane = true;
    state.DEBUG_MODE = true;
    open_window();
    QMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    entry(menu, "Export Aircraft")->trigger();
    ASSERT_TRUE(plugin.wait_for_line("G+"));
    ASSERT_TRUE(pump_until([&] {
        const ui::ExportProgressWindow* progress = window->export_window()->progress_window();
        return progress != nullptr && progress->isVisible();
    }));
    plugin.send_raw(FakePlugin::gallery_start(1));
    plugin.send_frame(12, "image-12");
    QMessageBox* question = nullptr;
    ASSERT_TRUE(pump_until(
        [&] {
            const auto boxes = message_boxes(*window);
            question = boxes.empty() ? nullptr : boxes.back();
            return question != nullptr;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(question->windowTitle(), "Export Complete");
    question->button(QMessageBox::No)->click();

    // The plugin's aircraft "B738" has no author.
    const fs::path exports = dir / "appdata" / "exports";
    EXPECT_TRUE(fs::exists(exports / "Unknown_B738.zip"));
    ASSERT_TRUE(pump_until([&] { return !opened_urls.empty(); }));
    EXPECT_EQ(opened_urls,
              std::vector<std::string>{QUrl::fromLocalFile(QString::fromStdString(exports.string()))
                                           .toString()
                                           .toStdString()});
    ASSERT_FALSE(message_boxes(*window).empty());
    EXPECT_EQ(message_boxes(*window).back()->windowTitle(), "Manual Send");
}

TEST_F(ViewToolsTest, TheAdminMachineSeesTheLayoutToolsEvenWithXplaneClosed) {
    write_file(dir / "machine-id", "4c4c4544004235108058b4c04f564433\n");
    config.deployment.AdminMachineId = "4C4C4544-0042-3510-8058-B4C04F564433";
    open_window();
    QMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries_of(menu), (std::vector<std::string>{"Visual Layout Editor", "Database Viewer",
                                                          "---", "(X-Plane Not Running)"}));
    EXPECT_FALSE(window->panelora_receiver().running());  // nothing to show from a closed X-Plane
}

TEST_F(ViewToolsTest, TheBadgeLaunchesXplaneOrSaysWhyNot) {
    const fs::path executable = xplane_dir / "X-Plane-x86_64";
    write_file(executable, "#!/bin/sh\npwd > launched.txt\n");
    ASSERT_EQ(::chmod(executable.c_str(), 0755), 0);
    open_window();

    QTest::mouseClick(window->lbl_xplane, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return fs::exists(xplane_dir / "launched.txt"); }));
    EXPECT_TRUE(pump_until([&] { return read_file(xplane_dir / "launched.txt") != ""; }));
    EXPECT_EQ(read_file(xplane_dir / "launched.txt"), xplane_dir.string() + "\n");
    EXPECT_TRUE(logged("Launching X-Plane: " + executable.string()));

    fs::remove(executable);
    QTest::mouseClick(window->lbl_xplane, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !message_boxes(*window).empty(); }));
    EXPECT_EQ(message_boxes(*window)[0]->text().toStdString(),
              "Could not find X-Plane executable at:\n" + executable.string());

    probes.xplane = true;
    QTest::mouseClick(window->lbl_xplane, Qt::LeftButton);
    EXPECT_TRUE(logged("X-Plane is already running."));
}

TEST_F(ViewToolsTest, AnAircraftChangeStopsTheDesktopLinkButNotTheServices) {
    probes.xplane = true;
    open_window();
    streaming::PaneloraReceiver& desktop = window->panelora_receiver();
    streaming::PaneloraReceiver& services = service->components().display_streams().receiver();
    desktop.start();
    services.start();
    ASSERT_TRUE(plugin.wait_for_connections(2));
    // Both links have read the plugin's window list.
    ASSERT_TRUE(eventually(
        [&] { return desktop.windows().size() == 2 && services.windows().size() == 2; }));
    // No tablet asks for a window: both links ask the plugin for the same nothing.
    EXPECT_TRUE(plugin.wait_for_line("S0"));

    std::promise<void> handled;
    boost::asio::post(*state.LOOP(), [&] {
        service->components().telemetry_reader().handle_plugin(
            R"({"aircraft": {"name": "A20N", "icao": "a20n", "author": "Toliss"}})");
        handled.set_value();
    });
    handled.get_future().wait();
    EXPECT_FALSE(desktop.running());
    EXPECT_TRUE(desktop.windows().empty());  // reset for the next aircraft
    EXPECT_TRUE(services.running());
    EXPECT_EQ(services.windows().size(), 2U);
    services.stop();
}

// The tools without the window: the conflict rule of the texture gallery.
TEST(ViewToolsConflict, TheGalleryOpensOnceAndOnlyWithoutAViewer) {
    core::State state;
    core::Config config;
    core::WorkerPool workers({.threads = 1, .queue_limit = 8});
    ui::GuiQueue queue;
    streaming::PaneloraReceiver link(state);
    const TempDir dir;
    core::JsonFileSettingsStore settings(dir / "settings.json");
    const xplane::XplaneInstallation installation(config, state, settings);
    QWidget parent;
    bool viewer_open = true;
    ui::ViewTools tools({.parent = parent,
                         .state = state,
                         .workers = workers,
                         .gui_queue = queue,
                         .link = link,
                         .installation = installation,
                         .xplane_running = [] { return true; },
                         .admin_machine = [] { return false; },
                         .desktop_viewer_open = [&] { return viewer_open; }});
    tools.open_texture_selector();
    ASSERT_EQ(message_boxes(parent).size(), 1U);
    EXPECT_EQ(message_boxes(parent)[0]->windowTitle(), "Conflict");
    EXPECT_EQ(message_boxes(parent)[0]->text().toStdString(),
              "Cannot open Texture Viewer while a Desktop Viewer is active.\nThis causes a "
              "conflict. Please close all Desktop Viewers first.");
    EXPECT_EQ(tools.texture_gallery(), nullptr);
    viewer_open = false;
    tools.open_texture_selector();
    ASSERT_NE(tools.texture_gallery(), nullptr);
    EXPECT_TRUE(tools.texture_gallery()->isVisible());
    tools.open_texture_selector();  // the one gallery comes to the front
    tools.shutdown();
    workers.stop(std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace panelora::test
