// The desktop window's Windows behaviours under Wine, with Qt's Windows platform on the tests' X
// server: the Run value behind "Start with Windows", the settings dialog's firewall box and the
// check it starts, the "Select X-Plane" dialog, the "Kill X-Plane" question in debug mode and the
// tray icon. The desktop is wired as the program wires it: the registry settings store, the
// machine's simulator probes, the user's Run key and the machine's identity.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSystemTrayIcon>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/configuration/config.hpp"
#include "core/integration/autostart.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/process_probes.hpp"
#include "core/platform/win_registry.hpp"
#include "ui/common/theme.hpp"
#include "ui/desktop_fixture.hpp"
#include "ui/main_window/settings_dialog.hpp"
#include "windows/windows_test_support.hpp"

namespace panelora::test {
namespace {

namespace fs = std::filesystem;

// The value "Start with Windows" keeps in the current user's Run key; nullopt when there is none.
std::optional<std::string> run_value() {
    const core::Config defaults;
    const auto key = core::win::RegistryKey::open(HKEY_CURRENT_USER, defaults.AUTOSTART_REG_KEY);
    if (!key) {
        return std::nullopt;
    }
    const auto value = key->value(defaults.APP_NAME);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// Puts `folder` first in this process's PATH, which the command shells it starts inherit, and
// takes it out again.
class PathPrefix {
  public:
    explicit PathPrefix(const fs::path& folder) {
        wchar_t old_path[32767] = L"";
        const DWORD length = ::GetEnvironmentVariableW(L"PATH", old_path, 32767);
        _old = std::wstring(old_path, length);
        ::SetEnvironmentVariableW(L"PATH", (folder.wstring() + L";" + _old).c_str());
    }
    ~PathPrefix() { ::SetEnvironmentVariableW(L"PATH", _old.c_str()); }
    PathPrefix(const PathPrefix&) = delete;
    PathPrefix& operator=(const PathPrefix&) = delete;

  private:
    std::wstring _old;
};

class WindowsDesktopTest : public DesktopGround {
  protected:
    WindowsDesktopTest() {
        fs::create_directories(xplane_dir / "Resources" / "plugins");
        fs::create_directories(dir / "tmp");
        // Left by another test of this prefix, it would show the box ticked.
        core::set_autostart(false);
        // The service's own check at start would ask Wine's netsh, find no rules and open the
        // rule script's console: the test of the check turns it on.
        settings.set_reg_value("VerifyFirewall", 0);
    }
    ~WindowsDesktopTest() override {
        desktop.reset();
        workers.stop(std::chrono::milliseconds(100));
        core::set_autostart(false);
    }

    ui::ServerGUI& open_window() {
        desktop = std::make_unique<ui::Desktop>(ui::DesktopOptions{.config = config,
                                                                   .state = state,
                                                                   .settings = settings,
                                                                   .workers = workers,
                                                                   .log_queue = log_queue,
                                                                   .addon_temp_dir = dir / "tmp"});
        desktop->show_at_start();
        EXPECT_TRUE(pump_until([this] { return port().ws_port() != 0; }));
        EXPECT_TRUE(pump_until([this] { return window().isVisible(); }));
        return window();
    }
    ui::ServerGUI& window() { return desktop->window(); }
    ui::DesktopSession& session() { return desktop->session(); }
    service::DesktopPort& port() { return session().port(); }
    bool logged(const std::string& text) {
        return pump_until(
            [&] {
                return child<QPlainTextEdit>(window(), "LogView")
                    .toPlainText()
                    .contains(QString::fromStdString(text));
            },
            std::chrono::seconds(20));
    }
    Json stored(const char* name) {
        session().settings_writer().flush();
        return settings.get_reg_value(name, "unset");
    }

    fs::path xplane_dir = config.XPLANE_PATH_OVERRIDE;
    ScratchKey key;
    core::win::RegistrySettingsStore settings{key.path()};
    std::unique_ptr<ui::Desktop> desktop;
};

TEST_F(WindowsDesktopTest, StartWithWindowsWritesAndRemovesTheRunValue) {
    ui::ServerGUI& gui = open_window();
    auto& box = child<QCheckBox>(gui, "StartAtLogin");
    EXPECT_EQ(box.text(), "Start with Windows");
    EXPECT_FALSE(box.isChecked());

    click(gui, "StartAtLogin");
    std::string quoted =
        "\"";  // not "\"" + path + "\"": GCC 12 warns falsely of overlapping copies
    quoted += core::get_executable_path().string();
    quoted += '"';
    EXPECT_TRUE(pump_until([&] { return run_value() == quoted; })) << run_value().value_or("none");

    click(gui, "StartAtLogin");
    EXPECT_TRUE(pump_until([&] { return !run_value(); }));
}

TEST_F(WindowsDesktopTest, AnExistingRunValueShowsTheBoxTicked) {
    core::set_autostart(true);
    ui::ServerGUI& gui = open_window();
    EXPECT_TRUE(pump_until([&] { return child<QCheckBox>(gui, "StartAtLogin").isChecked(); }));
}

// The firewall check runs its commands through the command shell; a stand-in netsh first on the
// PATH answers that every rule is there and notes what it was asked.
TEST_F(WindowsDesktopTest, TheFirewallBoxIsStoredAndItsCheckRunsBesideTheWindow) {
    const fs::path stand_in = dir / "stand-in";
    fs::create_directories(stand_in);
    const fs::path asked = dir / "netsh-asked.txt";
    write_file(stand_in / "netsh.bat",
               "@echo off\r\necho %*>> \"" + asked.string() + "\"\r\necho Rule Name: %*\r\n");
    const PathPrefix first_on_path(stand_in);
    ui::ServerGUI& gui = open_window();

    click(gui, "SettingsButton");
    ASSERT_TRUE(pump_until(
        [&] { return gui.settings_dialog() != nullptr && gui.settings_dialog()->isVisible(); }));
    ui::SettingsDialog& dialog = *gui.settings_dialog();
    auto& firewall = child<QCheckBox>(dialog, "VerifyFirewall");
    EXPECT_EQ(firewall.text(), "Verify Firewall at startup");
    EXPECT_FALSE(firewall.isChecked()) << "a stored 0 is off";

    click(dialog, "VerifyFirewall");
    click(dialog, "SaveButton");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(stored("VerifyFirewall"), 1);
    // The window answers while the shell runs the check's commands on a worker.
    EXPECT_TRUE(logged("[Firewall] Verifying rules..."));
    EXPECT_TRUE(logged("[OK] Found: Panelora UDP Texture (UDP-Out)"));
    EXPECT_TRUE(gui.isVisible());
    EXPECT_NE(read_file(asked).find("Panelora WebSocket (TCP-In)"), std::string::npos);

    // Unticked again: stored as 0, and no check runs.
    fs::remove(asked);
    click(gui, "SettingsButton");
    ASSERT_TRUE(pump_until([&] { return gui.settings_dialog()->isVisible(); }));
    EXPECT_TRUE(child<QCheckBox>(dialog, "VerifyFirewall").isChecked());
    click(dialog, "VerifyFirewall");
    click(dialog, "SaveButton");
    EXPECT_EQ(stored("VerifyFirewall"), 0);
    QTest::qWait(500);
    EXPECT_FALSE(fs::exists(asked));
}

TEST_F(WindowsDesktopTest, SelectXplaneAsksForTheExecutableAndStoresItsFolder) {
    ui::ServerGUI& gui = open_window();
    click(gui, "BrowseXPlaneFolder");
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] {
        dialog = gui.findChild<QFileDialog*>("FileDialog");
        return dialog != nullptr && dialog->isVisible();
    }));
    EXPECT_EQ(dialog->windowTitle(), "Select X-Plane");
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->nameFilters(),
              QStringList({"X-Plane Executable (X-Plane.exe)", "All Files (*.*)"}));

    // In a user folder with letters outside ASCII.
    const fs::path chosen = dir / u8"\u0141ukasz \u0418\u0432\u0430\u043d" / "X-Plane.exe";
    fs::create_directories(chosen.parent_path() / "Resources" / "plugins");
    write_file(chosen, "");
    ASSERT_TRUE(choose_in_file_dialog(gui, QString::fromStdWString(chosen.wstring())));
    const auto& panel = child(gui, "AddonPanel");
    ASSERT_TRUE(pump_until([&] { return !message_boxes(panel).empty(); }));
    EXPECT_EQ(message_boxes(panel)[0]->windowTitle(), "Path Saved");
    EXPECT_EQ(message_boxes(panel)[0]->text().toStdString(),
              "X-Plane path saved:\n" + core::utf8_path(chosen.parent_path()));
    EXPECT_EQ(stored("XPlanePath"), core::utf8_path(chosen.parent_path()));
    EXPECT_EQ(child<QLineEdit>(gui, "XPlaneFolder").text().toStdString(),
              core::utf8_path(chosen.parent_path()));
}

// X-Plane is a stand-in program under X-Plane's executable name with X-Plane's window, seen by the
// machine's probes.
TEST_F(WindowsDesktopTest, InDebugModeTheBadgeOffersToEndARunningXplane) {
    const fs::path executable = xplane_dir / "X-Plane.exe";
    fs::copy_file(build_output("idle_process.exe"), executable);
    const ChildProcess running(executable, L"--window-class X-System");
    state.DEBUG_MODE = true;
    ui::ServerGUI& gui = open_window();
    ASSERT_TRUE(pump_until([] { return core::is_xplane_running(); }));

    // "No" leaves it running; "Yes" ends it with the system's command.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        QTest::mouseClick(&child<QLabel>(gui, "XPlaneBadge"), Qt::LeftButton);
        ASSERT_TRUE(pump_until([&] {
            const auto boxes = message_boxes(gui);
            return !boxes.empty() && boxes[0]->windowTitle() == "Kill X-Plane";
        }));
        EXPECT_EQ(message_boxes(gui)[0]->text(),
                  "X-Plane is running.\nDo you want to kill the process?");
        ASSERT_TRUE(answer_box(gui, "Kill X-Plane", answer));
    }
    EXPECT_TRUE(logged("[Debug] X-Plane process killed."));
    EXPECT_TRUE(pump_until([] { return !core::is_xplane_running(); }, std::chrono::seconds(20)));
}

TEST_F(WindowsDesktopTest, ClosingHidesToATrayIconThatBringsTheWindowBack) {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    ui::ServerGUI& gui = open_window();
    EXPECT_EQ(gui.findChild<QSystemTrayIcon*>("panelora_server"), nullptr)
        << "no icon before the first hiding";

    gui.close();
    EXPECT_TRUE(pump_until([&] { return !gui.isVisible(); }));
    auto* icon = gui.findChild<QSystemTrayIcon*>("panelora_server");
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(icon->toolTip(), "Panelora Server");
    EXPECT_FALSE(icon->icon().isNull());
    ASSERT_NE(icon->contextMenu(), nullptr);
    const auto entries = icon->contextMenu()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->text(), "Restore");
    EXPECT_EQ(entries[1]->text(), "Quit");

    // A click on the icon restores the window and takes the icon away.
    Q_EMIT icon->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(pump_until([&] { return gui.isVisible() && !icon->isVisible(); }));
    EXPECT_TRUE(logged("Restoring window..."));

    // Hidden again, the menu's "Restore" does the same.
    gui.close();
    ASSERT_TRUE(pump_until([&] { return !gui.isVisible() && icon->isVisible(); }));
    entries[0]->trigger();
    EXPECT_TRUE(pump_until([&] { return gui.isVisible() && !icon->isVisible(); }));
}

}  // namespace
}  // namespace panelora::test

// One application object for the whole run, in the program's look, on Qt's Windows platform (the
// only one the Windows build has; Wine does not pass QT_QPA_PLATFORM on to its programs).
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    panelora::ui::apply_dark_theme(application);
    return RUN_ALL_TESTS();
}
