/*
 * Tests the automatic add-on updates, first the two decisions on their own, then whole runs on
 * real files. The fixture builds an X-Plane folder in a temporary directory and a local HTTPS
 * server that plays the repositories. A test changes the installed files or the routes, calls run,
 * and then checks the files, the recorded versions and the log. The log capture has to exist
 * before run, or the lines would be missed.
 */
#include "addons/auto_update.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/https_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/uncopyable_file.hpp"
#include "support/zip_builder.hpp"

namespace panelora::addons {
namespace {

namespace fs = std::filesystem;
using test::HttpRoute;
using test::TestZipMember;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Equal versions and an older remote (1.5.0 against 1.4.0) bring no update. An empty local version
// counts like a missing one.
TEST(AutoUpdate, UpdatesNeedBothVersionsAndANewerRemote) {
    EXPECT_TRUE(update_available("1.3.0", "1.4.0"));
    EXPECT_FALSE(update_available("1.4.0", "1.4.0"));
    EXPECT_FALSE(update_available("1.5.0", "1.4.0"));
    EXPECT_FALSE(update_available(std::nullopt, "1.4.0"));
    EXPECT_FALSE(update_available("1.4.0", std::nullopt));
    EXPECT_FALSE(update_available("", "1.4.0"));
}

// With the option off nothing is logged, even while a simulator runs, as the last case shows; the
// skip line is for users who asked for updates.
TEST(AutoUpdate, AutoUpdateRunsOnlyWhenAskedAndNoSimulatorRuns) {
    using Trigger = AutoUpdateTrigger;
    const struct {
        Trigger trigger;
        bool option;
        bool simulator;
        bool run;
        std::string line;
    } cases[] = {
        {Trigger::at_start, true, false, true,
         "Auto-update: Simulators idle, checking for updates..."},
        {Trigger::at_start, true, true, false, "Auto-update: Skipped (Simulator is active)"},
        {Trigger::at_start, false, false, false, ""},
        {Trigger::hourly, true, false, true,
         "Hourly Update Check: Simulator idle, checking for updates..."},
        {Trigger::hourly, true, true, false, "Hourly Update Check: Skipped (Simulator is active)"},
        {Trigger::hourly, false, true, false, ""},
    };
    for (const auto& c : cases) {
        const AutoUpdateDecision decision = decide_auto_update(c.trigger, c.option, c.simulator);
        EXPECT_EQ(decision.run, c.run) << c.line;
        EXPECT_EQ(decision.log_line, c.line);
    }
}

// An X-Plane folder with the companion plugin 1.3.0 installed (the user's layout database and an
// aircraft file of the user's in it), and a repository that offers 1.4.0.
class AutoUpdateRunTest : public ::testing::Test {
  protected:
    // Fills the configuration and the routes before any manager exists, since prereqs() creates it
    // at its first call.
    AutoUpdateRunTest() {
        fs::create_directories(dir / "tmp");
        install_old_plugin();
        // Lets the downloads accept the local server's certificate, which this test authority
        // issues.
        config.CA_BUNDLE = ca.bundle_path().string();
        config.deployment.PLUGINS_REPO_RAW_URL = server.url("/repo");
        config.deployment.SGES_CONFIG_URL = server.url("/sges/skunkcrafts_updater.cfg");
        config.deployment.SIMLOAD_MANAGER_ZIP_URL = server.url("/slm/main.zip");
        config.deployment.SIMLOAD_MANAGER_VERSION_URL = server.url("/slm/version.txt");
        // Offers 1.4.0 against the installed 1.3.0, and names the package that serve_bridge puts
        // beside it in the same repository folder.
        server.route("/repo/plugin.txt",
                     HttpRoute::reply(200, "Panelora Bridge;plugin;1.4.0;bridge.zip\n"));
        server.route("/sges/skunkcrafts_updater.cfg", HttpRoute::reply(200, "version|78.8\n"));
        // The capital V is not part of the version: the log is later expected to say v1.4.2.
        server.route("/slm/version.txt", HttpRoute::reply(200, "V1.4.2"));
        serve_bridge({});
    }

    void install_old_plugin() {
        // Starts from nothing, so that files of a package installed by an earlier case cannot
        // linger.
        fs::remove_all(bridge);
        test::write_file(bridge / "version.txt", "1.3.0");
        test::write_file(bridge / "64/lin.xpl", "old plugin");
        test::write_file(bridge / "Aircraft/aircraft_layouts.db", "user layouts");
        test::write_file(bridge / "Aircraft/mine.dat", "user file");
    }

    // The package of 1.4.0, with `extra` members besides the plugin's own.
    void serve_bridge(std::vector<TestZipMember> extra) {
        std::vector<TestZipMember> members = {
            TestZipMember::file("PaneloraBridge/64/lin.xpl", "new plugin"),
            TestZipMember::file("PaneloraBridge/version.txt", "1.4.0"),
        };
        // Extras come after the plugin's own members. Calling this again replaces the package for
        // the next run.
        members.insert(members.end(), extra.begin(), extra.end());
        server.route("/repo/bridge.zip", HttpRoute::reply(200, test::zip_bytes(members)));
    }

    // Created once and then shared with the updater in run(), so a version that a test records is
    // seen by the update, and one that the update records is seen by the test.
    PrerequisitesManager& prereqs() {
        if (!_prereqs) {
            _prereqs = std::make_shared<PrerequisitesManager>(
                config, workers, std::make_shared<PluginManager>(config, dir / "appdata"),
                PrerequisitesDeps{[this] { return std::optional(xplane); }, [] { return false; },
                                  dir / "tmp"});
        }
        return *_prereqs;
    }

    bool run() {
        // Called for its effect: it fills _prereqs, which would be null in the updater's settings
        // below.
        prereqs();
        const AddonAutoUpdater updater({.config = config,
                                        .prereqs = _prereqs,
                                        .resolve_xplane_path = [this] { return xplane; },
                                        .skunkcrafts_enabled = [] { return false; },
                                        .fetch_skunk_items = {}});
        return updater.run();
    }

    // The folders the installs left in the temporary folder.
    std::set<std::string> left_in_tmp() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "tmp")) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // The order of the members matters. The paths are built from dir and the server from ca, so
    // those come first. Destruction runs backwards: the manager goes while the workers and the
    // configuration still exist, and the temporary folder goes last.
    test::TempDir dir;
    fs::path xplane = dir / "X-Plane 12";
    fs::path plugins = xplane / "Resources" / "plugins";
    fs::path bridge = plugins / "PaneloraBridge";
    test::TestCertificateAuthority ca;
    test::HttpsTestServer server{ca};
    core::Config config;
    core::WorkerPool workers{{.threads = 2, .queue_limit = 16}};

  private:
    std::shared_ptr<PrerequisitesManager> _prereqs;
};

// With debug mode off (as the log capture here is), the update still tells each step: what is
// fetched from where, and the companion plugin's progress.
TEST_F(AutoUpdateRunTest, TheCompanionPluginsUpdateTellsItsStepsWithDebugModeOff) {
    test::CapturedLog log;
    ASSERT_TRUE(run());

    // The plugin's file is the new one, while the user's two files, which the package does not
    // contain, have come back from the backup.
    EXPECT_EQ(test::read_file(bridge / "64/lin.xpl"), "new plugin");
    EXPECT_EQ(test::read_file(bridge / "Aircraft/aircraft_layouts.db"), "user layouts");
    EXPECT_EQ(test::read_file(bridge / "Aircraft/mine.dat"), "user file");
    EXPECT_EQ(prereqs().plugin_manager().get_local_version("PaneloraBridge"), "1.4.0");
    // The backup is kept on purpose for the user; the download and the extracted package must be
    // gone.
    const auto left = left_in_tmp();
    ASSERT_EQ(left.size(), 1U);
    EXPECT_THAT(*left.begin(), StartsWith("panelora_auto_backup_"));

    const std::vector<std::string> told = {
        "Auto-updating PaneloraBridge: v1.3.0 -> v1.4.0",
        "Downloading PaneloraBridge from " + server.url("/repo/bridge.zip") + "...",
        "[AutoUpdate] Scanning extracted content...",
        "[AutoUpdate] Final Destination: " + bridge.string(),
        "[AutoUpdate] Removed old plugin folder.",
        "[AutoUpdate] Backup restored.",
        "Auto-updated PaneloraBridge to v1.4.0",
    };
    // Checks that each line is there, not the order in which they came.
    for (const std::string& line : told) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
    EXPECT_FALSE(log.contains("[Prereqs] Downloading PaneloraBridge..."))
        << "the download is announced once, with its address";
}

// A file of the user's that cannot go back into the new folder (the package brings something of
// that name that is not a file) leaves it in the backup folder, and the update stands. An install
// the user asked for fails instead, as it always has.
TEST_F(AutoUpdateRunTest, ABackupThatCannotBePutBackLeavesTheUpdateInPlace) {
    // The folder blocks the database alone. The file takes the place of the whole Aircraft folder,
    // so the database, which goes inside it, fails as well and two failures are expected.
    const struct {
        const char* what;
        TestZipMember in_the_way;
        std::vector<std::string> failures;
    } cases[] = {
        {"a folder where the database goes",
         TestZipMember::folder("PaneloraBridge/Aircraft/aircraft_layouts.db/"),
         {"Restore DB failed: "}},
        {"a file where the aircraft folder goes",
         TestZipMember::file("PaneloraBridge/Aircraft"),
         {"Restore DB failed: ", "Restore Aircraft failed: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts 1.3.0 back for each case, so that the package is newer again.
        install_old_plugin();
        serve_bridge({c.in_the_way});
        test::CapturedLog log;
        ASSERT_TRUE(run());
        for (const std::string& failure : c.failures) {
            EXPECT_TRUE(log.contains(failure)) << failure;
        }
        // Also checks the opposite: in the first case the rest of the Aircraft folder must not
        // report a failure.
        EXPECT_EQ(log.contains("Restore Aircraft failed: "), c.failures.size() == 2);
        EXPECT_FALSE(log.contains("[AutoUpdate] Backup restored."));
        EXPECT_TRUE(log.contains("Auto-updated PaneloraBridge to v1.4.0"));
        EXPECT_EQ(test::read_file(bridge / "64/lin.xpl"), "new plugin");
        EXPECT_EQ(prereqs().plugin_manager().get_local_version("PaneloraBridge"), "1.4.0");

        // The same package asked for by the user: the install fails.
        install_old_plugin();
        // install_now returns a value when it fails, so nullopt here would mean that the install
        // had succeeded.
        EXPECT_NE(prereqs().install_now("PaneloraBridge"), std::nullopt);
    }
}

// A backup copy that fails ends this add-on's update before the old plugin is touched.
TEST_F(AutoUpdateRunTest, ABackupThatCannotBeMadeLeavesTheOldPluginAlone) {
    // Sits in the folder that gets backed up, so the copy fails. It has to stay in place until the
    // run is over.
    const test::UncopyableFile in_the_way(bridge / "Aircraft/pipe");
    test::CapturedLog log;
    // The run as a whole still succeeds; the failure of one add-on shows in the log only.
    ASSERT_TRUE(run());
    EXPECT_TRUE(log.contains("[AutoUpdate] Failed Aircraft backup: "));
    EXPECT_TRUE(log.contains("Auto-update failed for PaneloraBridge: "));
    EXPECT_FALSE(log.contains("Auto-updated PaneloraBridge"));
    EXPECT_EQ(test::read_file(bridge / "64/lin.xpl"), "old plugin");
    EXPECT_EQ(test::read_file(bridge / "Aircraft/mine.dat"), "user file");
    // The folder's version.txt still says 1.3.0, so this asks for the version recorded by an
    // install, and none was completed.
    EXPECT_EQ(prereqs().plugin_manager().get_local_version("PaneloraBridge"), std::nullopt)
        << "no version recorded";
}

// An add-on whose package nobody names is passed over with its reason; the next one is updated.
TEST_F(AutoUpdateRunTest, AnAddOnWithoutAPackageIsPassedOverWithItsReason) {
    // Without the companion plugin, the two scripts below are the add-ons left to update.
    fs::remove_all(bridge);
    test::write_file(plugins / "FlyWithLua/Scripts/Simple_Ground_Equipment_and_Services.lua", "");
    test::write_file(plugins / "FlyWithLua/Scripts/SimloadManager.lua", "old");
    // Both recorded versions are older than what the server offers, 70.0 against 78.8 and 1.4.0
    // against 1.4.2, so both updates are due.
    prereqs().plugin_manager().set_installed_version("SGES", "70.0");
    prereqs().plugin_manager().set_installed_version("SimloadMgr", "1.4.0");
    // The script lies in the archive's top folder, yet has to end up directly in Scripts.
    server.route(
        "/slm/main.zip",
        HttpRoute::reply(
            200, test::zip_bytes({TestZipMember::file("slm-main/SimloadManager.lua", "new")})));
    test::CapturedLog log;
    ASSERT_TRUE(run());

    EXPECT_TRUE(log.contains("Auto-updating SGES: v70.0 -> v78.8"));
    EXPECT_TRUE(log.contains("Could not resolve download URL for SGES"));
    // Having no address to download from is a reason to pass over the add-on, not a failed update.
    EXPECT_FALSE(log.contains("Auto-update failed for SGES"));
    EXPECT_TRUE(log.contains("Downloading SimloadMgr from " + server.url("/slm/main.zip") + "..."));
    EXPECT_TRUE(log.contains("Auto-updated SimloadMgr to v1.4.2"));
    // Shows that the run went on to the second add-on and replaced its file.
    EXPECT_EQ(test::read_file(plugins / "FlyWithLua/Scripts/SimloadManager.lua"), "new");
}

}  // namespace
}  // namespace panelora::addons
