/*
 * Runs the add-on panel in its real window and compares what the user sees with what happened on
 * disk and on the server. A test prepares plugin files, server routes and configuration first and
 * then opens the window, because the first look at the folder and the first version checks follow
 * from opening it. Results arrive later through the event loop, so the tests pump events until a
 * label, button or message box reaches the expected state and only then check the rest. Widgets
 * are found by object name, which for the add-on rows is the add-on key plus a suffix. The last
 * test runs the automatic updater directly, without a window.
 */
#include "ui/addons/addon_panel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <string>

#include "addons/auto_update.hpp"
#include "support/https_server.hpp"
#include "support/zip_builder.hpp"
#include "ui/common/tooltip.hpp"
#include "ui/desktop_fixture.hpp"

namespace panelora::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

std::string text_of(const QLabel& label) {
    return label.text().toStdString();
}

// Returns the whole style sheet rather than a colour, so callers look for the colour code as a
// substring.
std::string colour_of(const QLabel& label) {
    return label.styleSheet().toStdString();
}

// The real window over local fakes: the maker's repository, the add-ons' sources and the
// version document are served by a local HTTPS server; X-Plane is a temporary folder.
class AddonPanelTest : public DesktopFixture {
  protected:
    // Members are initialised before this body runs, so the server can already give out its
    // addresses. Everything set here is only a default: a test may replace a route or clear a
    // setting before it opens the window.
    AddonPanelTest() {
        fs::create_directories(plugins);
        // The server's certificate comes from the test's own authority, so HTTPS clients need this
        // bundle to accept it.
        config.CA_BUNDLE = ca.bundle_path().string();
        auto& deployment = config.deployment;
        deployment.PLUGINS_REPO_RAW_URL = server.url("/repo");
        deployment.SGES_ZIP_URL = server.url("/sges/main.zip");
        deployment.SGES_CONFIG_URL = server.url("/sges/skunkcrafts_updater.cfg");
        deployment.SIMLOAD_MANAGER_ZIP_URL = server.url("/slm/main.zip");
        deployment.SIMLOAD_MANAGER_VERSION_URL = server.url("/slm/version.txt");
        deployment.UPDATE_JSON_URL = server.url("/version-linux.json");
        deployment.DOWNLOAD_URL = server.url("/download/Panelora_Server_linux.zip");
        // The third field is the remote version the rows compare with, and the fourth names the
        // package, which is then fetched from under /repo.
        server.route("/repo/plugin.txt",
                     HttpRoute::reply(200,
                                      "Panelora Bridge;plugin;1.4.0;bridge.zip\n"
                                      "FlyWithLua;plugin;2.8.12;fwl.zip\n"));
        server.route("/sges/skunkcrafts_updater.cfg", HttpRoute::reply(200, "version|78.8\n"));
        // The capital V is deliberate input: the row is expected to show this version as v1.4.2.
        server.route("/slm/version.txt", HttpRoute::reply(200, "V1.4.2"));
        // By default there is no version document; the tests of the version line put their own
        // reply on this route.
        server.route("/version-linux.json", HttpRoute::reply(404));
    }

    ui::AddonPanel& panel() { return window().addon_panel(); }
    QLabel& status(const std::string& key) {
        // The joined name is a temporary that lives until the end of the full expression, so the
        // pointer stays valid during the lookup.
        return child<QLabel>(panel(), (key + "Status").c_str());
    }
    QPushButton& install(const std::string& key) {
        return child<QPushButton>(panel(), (key + "Install").c_str());
    }
    QProgressBar& progress(const std::string& key) {
        return child<QProgressBar>(panel(), (key + "Progress").c_str());
    }
    QPushButton& button(const char* name) { return child<QPushButton>(panel(), name); }

    // Waits for a refresh that started after this call and for the remote versions.
    bool refreshed() {
        const int before = panel().refresh_count();
        panel().refresh_prereq_ui();
        return pump_until([&] { return panel().refresh_count() > before + 0; });
    }

    // Matches the exact request target. It tells whether a request came, not how often, so the
    // test of the double click counts for itself.
    bool requested(const std::string& target) const {
        for (const auto& request : server.requests()) {
            if (request.target == target) {
                return true;
            }
        }
        return false;
    }

    void install_flywithlua() {
        // This file is what makes FlyWithLua count as installed. It lists two versions, and the
        // rows must show the released 2.8.12, not the 2.8.11 beta above it.
        write_file(plugins / "FlyWithLua/Documentation/ChangeLog.txt",
                   "Version 2.8.11 beta\nVersion 2.8.12 released\n");
    }

    // The order matters: the server is built from the authority, so the authority must be declared
    // first, which also means it is destroyed last.
    TestCertificateAuthority ca;
    HttpsTestServer server{ca};
    fs::path plugins = dir / "X-Plane 12/Resources/plugins";
};

TEST_F(AddonPanelTest, RowsShowMissingInstalledAndUpdateStates) {
    // Older than the 1.4.0 in the repository list, which makes this the row with an update.
    write_file(plugins / "PaneloraBridge/version.txt", "1.3.0\n");
    install_flywithlua();
    // An empty script is enough to count as installed. No local version is known for it, so the
    // row falls back to the latest remote one.
    write_file(plugins / "FlyWithLua/Scripts/SimloadManager.lua", "");
    open_window();
    // The remote versions arrive on their own; the rows follow.
    ASSERT_TRUE(
        pump_until([&] { return text_of(status("PaneloraBridge")) == "Update Avail. (v1.4.0)"; }));
    EXPECT_TRUE(
        pump_until([&] { return text_of(status("SimloadMgr")) == "Installed (Latest: v1.4.2)"; }));
    EXPECT_EQ(text_of(status("FlyWithLua")), "Installed (v2.8.12)");
    EXPECT_EQ(text_of(status("SGES")), "Missing");
    EXPECT_THAT(colour_of(status("PaneloraBridge")), HasSubstr("#ffa500"));
    EXPECT_THAT(colour_of(status("FlyWithLua")), HasSubstr("#4caf50"));
    EXPECT_THAT(colour_of(status("SGES")), HasSubstr("#f44336"));
    EXPECT_EQ(install("PaneloraBridge").text(), "Update");
    EXPECT_EQ(install("FlyWithLua").text(), "Reinstall");
    EXPECT_EQ(install("SGES").text(), "Install");
    EXPECT_TRUE(install("SGES").isEnabled());
    // SGES is the one missing add-on and PaneloraBridge the one outdated add-on, so both
    // collective buttons have something to do.
    EXPECT_TRUE(button("InstallAllMissing").isEnabled());
    EXPECT_TRUE(button("UpdateAll").isEnabled());
    EXPECT_TRUE(button("ViewPanels").isEnabled());  // the plugin is there
    // The field is filled by the first look at the folder, which need not be the one above.
    EXPECT_TRUE(pump_until([&] {
        return child<QLineEdit>(window(), "XPlaneFolder").text().toStdString() ==
               (dir / "X-Plane 12").string();
    }));
}

TEST_F(AddonPanelTest, WithoutFlyWithLuaTheScriptRowsAreGreyed) {
    // The folder alone is not FlyWithLua for the panel: its change log is.
    fs::create_directories(plugins / "FlyWithLua/Scripts");
    open_window();
    ASSERT_TRUE(pump_until([&] { return text_of(status("FlyWithLua")) == "Missing"; }));
    for (const char* key : {"SGES", "SimloadMgr"}) {
        EXPECT_FALSE(install(key).isEnabled()) << key;
        EXPECT_THAT(colour_of(status(key)), HasSubstr("#777777")) << key;
    }
    EXPECT_TRUE(install("FlyWithLua").isEnabled());
    // Nothing is installed here, so there is nothing to update.
    EXPECT_FALSE(button("UpdateAll").isEnabled());

    // Adding the change log and looking again is enough to free the script rows; the window need
    // not be reopened.
    install_flywithlua();
    ASSERT_TRUE(refreshed());
    EXPECT_TRUE(pump_until([&] { return install("SGES").isEnabled(); }));
}

TEST_F(AddonPanelTest, InstallAllMissingStopsAtTheFailingSecondAddon) {
    install_flywithlua();
    // A package large enough to arrive in several pieces.
    const std::string filler = incompressible_bytes(512 * 1024);
    // FlyWithLua is already installed, so the run is PaneloraBridge, SGES, SimloadMgr. This first
    // package is complete and must go in.
    server.route("/repo/bridge.zip",
                 HttpRoute::reply(
                     200, zip_bytes({TestZipMember::file("PaneloraBridge/lin.xpl", filler),
                                     TestZipMember::file("PaneloraBridge/version.txt", "1.4.0")}))
                     .of_type("application/zip"));
    server.route("/sges/main.zip", HttpRoute::reply(404, "gone"));
    // This package would install without trouble. If SimloadMgr is still missing at the end, it is
    // because the run stopped and not because its own download failed.
    server.route(
        "/slm/main.zip",
        HttpRoute::reply(200, zip_bytes({TestZipMember::file("slm-main/SimloadManager.lua")})));
    open_window();
    ASSERT_TRUE(pump_until([&] { return button("InstallAllMissing").isEnabled(); }));

    click(panel(), "InstallAllMissing");
    // Nothing is installed until the question is answered, here as well as for a single add-on.
    ASSERT_TRUE(answer_box(panel(), "Prerequisites", QMessageBox::Ok));
    ASSERT_TRUE(
        pump_until([&] { return text_of(status("SGES")) == "Error"; }, std::chrono::seconds(10)))
        << text_of(status("PaneloraBridge")) << " / " << text_of(status("SGES")) << "\n"
        << log_text().toStdString();
    // The first went in, with its progress at the end; the third was never tried.
    EXPECT_THAT(text_of(status("PaneloraBridge")), HasSubstr("Installed"));
    EXPECT_EQ(progress("PaneloraBridge").value(), 100);
    EXPECT_FALSE(progress("PaneloraBridge").isVisible());
    EXPECT_TRUE(fs::exists(plugins / "PaneloraBridge/lin.xpl"));
    EXPECT_EQ(text_of(status("SimloadMgr")), "Missing");
    EXPECT_FALSE(requested("/slm/main.zip"));
    EXPECT_THAT(colour_of(status("SGES")), HasSubstr("#f44336"));

    // Collects the boxes still open, in order. The success box has not been answered when the
    // error appears, so an open box must not hold up the next install.
    std::vector<std::string> boxes;
    for (QMessageBox* box : message_boxes(panel())) {
        boxes.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
    }
    ASSERT_EQ(boxes.size(), 2U);
    EXPECT_EQ(boxes[0], "Success: PaneloraBridge installed!");
    EXPECT_THAT(boxes[1], testing::StartsWith("Error: "));
    EXPECT_THAT(boxes[1], HasSubstr("404"));
    // A failed add-on can be tried again right away.
    EXPECT_TRUE(install("SGES").isEnabled());

    // A later look at the folder does not hide the failure; the user's Refresh does.
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(text_of(status("SGES")), "Error");
    // The error is cleared by this button and not by refresh_prereq_ui, which refreshed() has just
    // called without effect on it.
    click(panel(), "RefreshAddons");
    EXPECT_TRUE(pump_until([&] { return text_of(status("SGES")) == "Missing"; }));
}

TEST_F(AddonPanelTest, AnInstallShowsItsProgressAndTwoClicksRunOneInstall) {
    install_flywithlua();
    // The download stops half-way for a while: the row shows where it is.
    const std::string package = zip_bytes(
        {TestZipMember::file("sges-main/Scripts/Simple_Ground_Equipment_and_Services.lua"),
         TestZipMember::file("sges-main/Resources/sounds.bin", incompressible_bytes(256 * 1024))});
    // The random filler does not shrink in the archive and makes up nearly all of it, so half of
    // the bytes is close to 50 percent of the progress. The pause gives the test 1.5 seconds to
    // see the bar there.
    server.route("/sges/main.zip",
                 HttpRoute::reply(200, package)
                     .pausing_after(package.size() / 2, std::chrono::milliseconds(1500)));
    open_window();
    ASSERT_TRUE(pump_until([&] { return install("SGES").isEnabled(); }));
    click(panel(), "SGESInstall");
    ASSERT_TRUE(answer_box(panel(), "Prerequisites", QMessageBox::Ok));
    // Falls into the running install and must be ignored.
    click(panel(), "SGESInstall");

    const QProgressBar& bar = progress("SGES");
    // A progress bar in Qt with a maximum of 0 shows only that something is busy, so the maximum
    // is checked before the value is read as a percentage. The window from 45 to 55 leaves room
    // around the half-way stop for the size of the pieces.
    ASSERT_TRUE(pump_until([&] { return bar.maximum() == 100 && bar.value() >= 45; }));
    EXPECT_LE(bar.value(), 55);
    EXPECT_TRUE(bar.isVisible());
    EXPECT_EQ(text_of(status("SGES")), "Installing...");
    EXPECT_FALSE(install("SGES").isEnabled());

    ASSERT_TRUE(pump_until([&] { return !message_boxes(panel()).empty(); }));
    QTest::qWait(300);  // room for a second install, if the second click had started one
    int downloads = 0;
    for (const auto& request : server.requests()) {
        // Every matching request is counted, since the point is one download and not merely that
        // one took place.
        downloads += request.target == "/sges/main.zip" ? 1 : 0;
    }
    EXPECT_EQ(downloads, 1);
    ASSERT_EQ(message_boxes(panel()).size(), 1U);
    EXPECT_EQ(message_boxes(panel())[0]->text().toStdString(), "SGES installed!");
    EXPECT_FALSE(bar.isVisible());
    // The archive's outer folder is dropped: sges-main/Scripts ends up as FlyWithLua/Scripts.
    EXPECT_TRUE(
        fs::exists(plugins / "FlyWithLua/Scripts/Simple_Ground_Equipment_and_Services.lua"));
}

TEST_F(AddonPanelTest, ThePanelIsDisabledWhileXplaneRuns) {
    open_window();
    ASSERT_TRUE(pump_until([&] { return install("FlyWithLua").isEnabled(); }));
    // Check boxes are abstract buttons too, so the Skunkcrafts switch is covered along with the
    // push buttons.
    const auto buttons = panel().findChildren<QAbstractButton*>();
    // Only the probe's answer changes. No refresh is requested, so the panel has to notice by
    // itself, within the 1.5 seconds allowed below.
    probes.xplane = true;
    EXPECT_TRUE(pump_until(
        [&] {
            return std::none_of(buttons.begin(), buttons.end(),
                                [](QAbstractButton* b) { return b->isEnabled(); });
        },
        std::chrono::milliseconds(1500)));
    probes.xplane = false;
    EXPECT_TRUE(pump_until([&] { return install("FlyWithLua").isEnabled(); },
                           std::chrono::milliseconds(1500)));
    EXPECT_TRUE(
        pump_until([&] { return child<QCheckBox>(panel(), "SkunkcraftsUpdater").isEnabled(); }));
    EXPECT_TRUE(button("RefreshAddons").isEnabled());
    // The item rules come back with it: the scripts still wait for FlyWithLua.
    EXPECT_FALSE(install("SGES").isEnabled());
    EXPECT_FALSE(button("ViewPanels").isEnabled());
}

// A deployment without any source of add-on downloads: said once in the column, and nothing that
// can only fail is offered. Disabled buttons all look alike, "Refresh" too.
TEST_F(AddonPanelTest, WithoutDownloadSourcesTheColumnSaysSoAndOffersNoInstall) {
    // Must happen before the window opens. The addresses for the SGES and SimLoad Manager versions
    // stay set, which shows that version sources alone do not count as a way to download.
    auto& deployment = config.deployment;
    deployment.PLUGINS_REPO_RAW_URL.clear();
    deployment.SGES_ZIP_URL.clear();
    deployment.SIMLOAD_MANAGER_ZIP_URL.clear();
    open_window();
    // Waits for the first look at the folder, so that the states checked below are its result and
    // not those of a panel just built.
    ASSERT_TRUE(pump_until([&] { return panel().refresh_count() > 0; }));
    const QLabel& note = child<QLabel>(panel(), "DownloadsNote");
    EXPECT_TRUE(note.isVisible());
    EXPECT_EQ(note.text(), "Add-on downloads are not configured for this installation.");
    for (const char* key : {"PaneloraBridge", "FlyWithLua", "SGES", "SimloadMgr"}) {
        EXPECT_FALSE(install(key).isEnabled()) << key;
    }
    EXPECT_FALSE(button("InstallAllMissing").isEnabled());
    EXPECT_FALSE(button("RefreshAddons").isEnabled());
    // Samples the background near the left edge at half height, away from the centred caption, so
    // buttons with different texts can be compared.
    const auto middle = [](QWidget& widget) {
        return widget.grab().toImage().pixelColor(4, widget.height() / 2);
    };
    EXPECT_EQ(middle(button("RefreshAddons")), middle(button("UpdateAll")))
        << "a disabled Refresh looks as disabled as the others";
}

TEST_F(AddonPanelTest, WithASourceTheNoteStaysAway) {
    open_window();
    // The note has had its chance to appear once a refresh is through; checking earlier would
    // prove nothing.
    ASSERT_TRUE(pump_until([&] { return panel().refresh_count() > 0; }));
    EXPECT_FALSE(child<QLabel>(panel(), "DownloadsNote").isVisible());
    EXPECT_TRUE(button("RefreshAddons").isEnabled());
}

TEST_F(AddonPanelTest, TheFolderPickerValidatesAndStoresTheFolder) {
    open_window();
    fs::create_directories(dir / "XP11/Resources");
    // The executable makes this folder look like X-Plane while Resources/plugins is missing, which
    // is the case that gets an answer rather than silence.
    write_file(dir / "XP11/X-Plane-x86_64", "");
    // Hands over the path as if it had been picked, which keeps the file dialog out of the test.
    panel().use_xplane_choice(dir / "XP11");
    ASSERT_EQ(message_boxes(panel()).size(), 1U);
    EXPECT_EQ(message_boxes(panel())[0]->windowTitle(), "Error");
    EXPECT_EQ(message_boxes(panel())[0]->text().toStdString(),
              "Selected folder does not look like a valid X-Plane installation.\n(Missing "
              "Resources/plugins)");
    // Closed so that the next checks count only boxes raised after this point.
    message_boxes(panel())[0]->close();
    // A folder that does not exist is passed over without a message.
    panel().use_xplane_choice(dir / "nothing here");
    EXPECT_TRUE(message_boxes(panel()).empty());

    const fs::path chosen = dir / "X-Plane 12";
    panel().use_xplane_choice(chosen);
    ASSERT_EQ(message_boxes(panel()).size(), 1U);
    EXPECT_EQ(message_boxes(panel())[0]->windowTitle(), "Path Saved");
    EXPECT_EQ(message_boxes(panel())[0]->text().toStdString(),
              "X-Plane path saved:\n" + chosen.string());
    // Settings are written through a separate writer, so it has to finish before the value is read
    // back.
    session().settings_writer().flush();
    // The fallback is a number, so a path that was never stored cannot pass for the chosen one.
    EXPECT_EQ(settings.get_reg_value("XPlanePath", 0), chosen.string());
    EXPECT_EQ(child<QLineEdit>(window(), "XPlaneFolder").text().toStdString(), chosen.string());
}

TEST_F(AddonPanelTest, TheVersionLineShowsTheUpdateCheck) {
    // Collects the addresses that would go to the browser; it has to exist before the label is
    // clicked.
    OpenedUrls opened;
    config.VERSION = "1.0.0.36";
    server.route("/version-linux.json", HttpRoute::reply(200, R"({"version": "0.9.0.37"})"));
    ui::ServerGUI& gui = open_window();
    QLabel& version = child<QLabel>(gui, "Version");
    EXPECT_TRUE(pump_until(
        [&] { return text_of(version) == "UPDATE AVAILABLE: 0.9.0.37 (Click here to download)"; }));
    EXPECT_THAT(version.styleSheet().toStdString(), HasSubstr("#00ff00"));
    QTest::mouseClick(&version, Qt::LeftButton);
    EXPECT_EQ(opened.urls, std::vector<std::string>{config.deployment.DOWNLOAD_URL});
    for (const auto& request : server.requests()) {
        if (request.target == "/version-linux.json") {
            // The request names the running version. The label has already changed by now, so at
            // least one such request is in the list.
            EXPECT_EQ(request.headers.at("user-agent"), "Panelora-Server/1.0.0.36");
        }
    }

    // Replaces the reply for the same address; the explicit check that follows is the one that
    // sees it.
    server.route("/version-linux.json", HttpRoute::reply(200, R"({"version": "0.0.0.0"})"));
    gui.check_for_updates();
    EXPECT_TRUE(pump_until([&] { return text_of(version) == "Version: 1.0.0.36 - Up to date"; }));
    // With no update on offer the label is not a link: the count of opened addresses stays at one,
    // from the earlier click.
    QTest::mouseClick(&version, Qt::LeftButton);
    EXPECT_EQ(opened.urls.size(), 1U);
}

TEST_F(AddonPanelTest, ASlowVersionDocumentNeverHoldsTheWindow) {
    server.route(
        "/version-linux.json",
        HttpRoute::reply(200, R"({"version": "1.0.0.99"})").after(std::chrono::milliseconds(5500)));
    ui::ServerGUI& gui = open_window();
    gui.check_for_updates();
    bool ran = false;
    // A marker sent through the window's own queue. If the pending check blocked that thread, the
    // marker could not run within the second allowed, as the document takes 5.5 seconds.
    session().gui_queue().post([&] { ran = true; });
    EXPECT_TRUE(pump_until([&] { return ran; }, std::chrono::seconds(1)));
    // While the check is pending the line shows just the running version, and a failed check
    // leaves it like that.
    EXPECT_EQ(text_of(child<QLabel>(gui, "Version")), "v" + config.VERSION);
    // The document arrives after five seconds, past the check's limit: the line stays.
    EXPECT_TRUE(pump_until([&] { return log_text().contains("Update check failed: "); },
                           std::chrono::seconds(8)));
    EXPECT_EQ(text_of(child<QLabel>(gui, "Version")), "v" + config.VERSION);
}

}  // namespace
}  // namespace panelora::test

namespace panelora::test {
namespace {

TEST_F(AddonPanelTest, TheSkunkcraftsListShowsChecksAndSwitchesTheBeta) {
    // Two plugins: one on the stable channel with an update, one with a beta channel and a
    // remote folder that is gone; an aircraft up to date; a plugin named as a required add-on.
    write_file(plugins / "Stable Plugin/skunkcrafts_updater.cfg",
               "module|" + server.url("/stable/") + "\nversion|1.0\nname|Stable Plugin\n");
    // There is no name line here, so the row is called after the folder. The disabled flags in
    // this file and the beta file decide which channel is active: at first the stable one, version
    // 2.0.
    write_file(plugins / "Beta Plugin/skunkcrafts_updater.cfg",
               "module|" + server.url("/gone/") + "\nversion|2.0\ndisabled|false\n");
    write_file(plugins / "Beta Plugin/skunkcrafts_updater_beta.cfg",
               "module|" + server.url("/gone/") + "\nversion|2.1b\ndisabled|true");
    // Left out because of its name line, not its folder name, so the list has three rows and not
    // four.
    write_file(plugins / "FWL copy/skunkcrafts_updater.cfg",
               "module|" + server.url("/stable/") + "\nname|FlyWithLua\n");
    // Aircraft folders are searched as well as plugins.
    write_file(dir / "X-Plane 12/Aircraft/Jet/skunkcrafts_updater.cfg",
               "module|" + server.url("/jet/") + "\nversion|3.0\nname|Jet\n");
    // Version 1.1 against the installed 1.0 gives an update; 3.0 against 3.0 is up to date. The
    // /gone/ address gets no route, so that check fails.
    server.route("/stable/skunkcrafts_updater.cfg", HttpRoute::reply(200, "version|1.1\n"));
    server.route("/jet/skunkcrafts_updater.cfg", HttpRoute::reply(200, "version|3.0\n"));
    open_window();

    // Rows are built anew by every look at the folder: find them afresh each time.
    const auto skunk_row = [&](const std::string& name) -> QWidget* {
        return panel().findChild<QWidget*>(QString::fromStdString("SkunkRow:" + name));
    };
    // Gives a placeholder text while the row does not exist, so a wait can call it before the
    // first scan is done.
    const auto status_of = [&](const std::string& name) -> std::string {
        const QWidget* row = skunk_row(name);
        return row != nullptr ? text_of(child<QLabel>(*row, "SkunkStatus")) : "(no row)";
    };
    const auto beta_of = [&](const std::string& name) -> QPushButton* {
        const QWidget* row = skunk_row(name);
        return row != nullptr ? row->findChild<QPushButton*>("SkunkBeta") : nullptr;
    };
    ASSERT_TRUE(pump_until([&] {
        return status_of("Stable Plugin") == "Update Avail: v1.1" &&
               status_of("Beta Plugin") == "Check failed" &&
               status_of("Jet") == "Up to date (v3.0)";
    }));
    EXPECT_EQ(panel().skunk_rows().size(), 3U);  // "FlyWithLua" is one of the required add-ons
    const QWidget* beta = skunk_row("Beta Plugin");
    ASSERT_NE(beta_of("Beta Plugin"), nullptr);
    // Asks whether the button itself is hidden within the panel, whatever the state of the windows
    // around it.
    EXPECT_FALSE(child<QPushButton>(*beta, "SkunkUpdate").isVisibleTo(&panel()))
        << "nothing to update from";
    EXPECT_EQ(beta_of("Beta Plugin")->text(), "Go Beta?");
    EXPECT_EQ(text_of(child<QLabel>(*beta, "SkunkVersion")), "Installed: v2.0");

    // Switching rewrites both files, enabling the beta and disabling the stable one, and the
    // installed version is then read from the beta file: 2.1b instead of 2.0.
    QTest::mouseClick(beta_of("Beta Plugin"), Qt::LeftButton);
    EXPECT_TRUE(pump_until([&] {
        // The row clicked on may have been replaced by now, so the button is looked up again in
        // every pass.
        const QPushButton* now = beta_of("Beta Plugin");
        return now != nullptr && now->text() == "BETA ACTIVE" &&
               text_of(child<QLabel>(*skunk_row("Beta Plugin"), "SkunkVersion")) ==
                   "Installed: v2.1b";
    }));
    EXPECT_THAT(read_file(plugins / "Beta Plugin/skunkcrafts_updater_beta.cfg"),
                HasSubstr("disabled|false"));
    EXPECT_THAT(read_file(plugins / "Beta Plugin/skunkcrafts_updater.cfg"),
                HasSubstr("disabled|true"));
    // A look at the folder right after the switch shows it too, not the scan from before.
    ASSERT_TRUE(refreshed());
    EXPECT_TRUE(pump_until([&] {
        const QPushButton* now = beta_of("Beta Plugin");
        return now != nullptr && now->text() == "BETA ACTIVE";
    }));

    // A failed update says so and shows the add-on's remote folder in the browser.
    OpenedUrls opened;
    // The refresh built new rows, and the button may be used only when their check is back.
    ASSERT_TRUE(pump_until([&] { return status_of("Stable Plugin") == "Update Avail: v1.1"; }));
    QWidget* stable = skunk_row("Stable Plugin");
    ASSERT_NE(stable, nullptr);
    // The server has the configuration file for this add-on and nothing else under its folder, so
    // the update cannot complete.
    click(*stable, "SkunkUpdate");
    ASSERT_TRUE(pump_until(
        [&] {
            // Looks at the newest box only, since others may still be open.
            const auto boxes = message_boxes(panel());
            return !boxes.empty() && boxes.back()->windowTitle() == "Update Failed";
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(message_boxes(panel()).back()->text().toStdString(),
              "Could not update Stable Plugin.\nOpening in browser...");
    EXPECT_EQ(opened.urls, std::vector<std::string>{server.url("/stable/")});

    // Switched off, the list empties at once.
    click(panel(), "SkunkcraftsUpdater");
    // Read without pumping any events, because the list must be empty as soon as the click
    // returns.
    EXPECT_TRUE(panel().skunk_rows().empty());
    session().settings_writer().flush();
    // The fallback is 1, so reading 0 proves that the switch was stored.
    EXPECT_EQ(settings.get_reg_value("SkunkcraftsUpdater", 1), 0);
}

}  // namespace
}  // namespace panelora::test

namespace panelora::test {
namespace {

TEST_F(AddonPanelTest, TheAutoUpdateUpdatesOnlyWhatIsInstalledAndOutdated) {
    // The only installed add-on with a known version older than the remote one, 1.3.0 against
    // 1.4.0, and so the only one to be replaced.
    write_file(plugins / "PaneloraBridge/version.txt", "1.3.0");
    write_file(plugins / "PaneloraBridge/lin.xpl", "old");
    // FlyWithLua without a version anywhere: no update; SimLoad Manager missing: never installed.
    fs::create_directories(plugins / "FlyWithLua/Scripts");
    // Makes SGES count as installed. Its version is recorded further down as 78.8, the same as the
    // remote one, so it is current.
    write_file(plugins / "FlyWithLua/Scripts/Simple_Ground_Equipment_and_Services.lua", "");
    server.route("/repo/bridge.zip",
                 HttpRoute::reply(
                     200, zip_bytes({TestZipMember::file("PaneloraBridge/lin.xpl", "new"),
                                     TestZipMember::file("PaneloraBridge/version.txt", "1.4.0")})));
    const fs::path xp = dir / "X-Plane 12";
    // Built by hand because no window is opened. It uses the fixture's configuration, so downloads
    // still come from the local server.
    auto prereqs = std::make_shared<addons::PrerequisitesManager>(
        config, workers, std::make_shared<addons::PluginManager>(config, dir / "appdata"),
        addons::PrerequisitesDeps{[xp] { return std::optional(xp); }, [] { return false; },
                                  dir.path()});
    // Has to be recorded in the plugin manager that the updater will use, as the script file
    // carries no version.
    prereqs->plugin_manager().set_installed_version("SGES", "78.8");
    // With Skunkcrafts switched off, the function that fetches its items can stay empty.
    const addons::AddonAutoUpdater updater({.config = config,
                                            .prereqs = prereqs,
                                            .resolve_xplane_path = [xp] { return xp; },
                                            .skunkcrafts_enabled = [] { return false; },
                                            .fetch_skunk_items = {}});
    // The work is finished when this returns, so files and requests are checked without waiting.
    EXPECT_TRUE(updater.run());

    EXPECT_EQ(read_file(plugins / "PaneloraBridge/lin.xpl"), "new");
    EXPECT_EQ(prereqs->plugin_manager().get_local_version("PaneloraBridge"), "1.4.0");
    EXPECT_FALSE(fs::exists(plugins / "FlyWithLua/Scripts/SimloadManager.lua"));
    // One address for each add-on that must be left alone: not installed, already current, and
    // without a known version.
    for (const char* never : {"/slm/main.zip", "/sges/main.zip", "/repo/fwl.zip"}) {
        EXPECT_FALSE(requested(never)) << never;
    }
    std::string log;
    for (const std::string& line : log_queue.take_all()) {
        log += line + "\n";
    }
    EXPECT_THAT(log, HasSubstr("Auto-updating PaneloraBridge: v1.3.0 -> v1.4.0\n"));
    EXPECT_THAT(log, HasSubstr("Auto-updated PaneloraBridge to v1.4.0\n"));

    // Without an X-Plane folder nothing is looked at.
    const addons::AddonAutoUpdater lost({.config = config,
                                         .prereqs = prereqs,
                                         .resolve_xplane_path = [] { return std::nullopt; },
                                         .skunkcrafts_enabled = [] { return true; },
                                         .fetch_skunk_items = {}});
    EXPECT_FALSE(lost.run());
}

}  // namespace
}  // namespace panelora::test
