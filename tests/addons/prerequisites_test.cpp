/*
 * Drives the installer of the prerequisite add-ons against a temporary X-Plane tree and a local
 * HTTPS server, then checks what ends up on disk, in the log and in the reported status. The
 * fixture points the configured download addresses at that server and creates the manager on first
 * use. An install test lays out the files a user already has, serves a zip package, installs it
 * and compares the resulting tree. Tests change the served routes and the two X-Plane flags
 * between calls, so the order of steps inside a test matters.
 */
#include "addons/prerequisites.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "addons/package_install.hpp"
#include "core/formats/wire_json.hpp"
#include "support/https_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/zip_builder.hpp"

namespace panelora::addons {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpRoute;
using test::TestZipMember;

// Every path under `folder`, relative, "/"-separated.
std::set<std::string> tree(const fs::path& folder) {
    std::set<std::string> found;
    // The directory iterator throws on a missing folder, so a folder that does not exist is
    // reported as empty instead.
    if (!fs::exists(folder)) {
        return found;
    }
    // Folders are entries of their own: a lone file 64/lin.xpl yields both "64" and "64/lin.xpl",
    // which is why the expected sets below name the folders too.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        found.insert(fs::relative(entry.path(), folder).generic_string());
    }
    return found;
}

// Members are built in declaration order: the paths derive from dir, and the server needs the
// certificate authority. The constructor body runs after all of them, so it can ask the server for
// its addresses.
class PrerequisitesTest : public ::testing::Test {
  protected:
    PrerequisitesTest() {
        fs::create_directories(plugins);
        fs::create_directories(dir / "tmp");
        config.CA_BUNDLE = ca.bundle_path().string();
        config.deployment.PLUGINS_REPO_RAW_URL = server.url("/repo");
        config.deployment.SGES_ZIP_URL = server.url("/sges/main.zip");
        config.deployment.SGES_CONFIG_URL = server.url("/sges/skunkcrafts_updater.cfg");
        config.deployment.SIMLOAD_MANAGER_ZIP_URL = server.url("/slm/main.zip");
        config.deployment.SIMLOAD_MANAGER_VERSION_URL = server.url("/slm/version.txt");
        // A catalogue line reads name;type;version;package. The package is taken relative to the
        // repository address, so bridge.zip is requested as /repo/bridge.zip.
        server.route("/repo/plugin.txt",
                     HttpRoute::reply(200,
                                      "Panelora Bridge;plugin;1.4.0;bridge.zip\n"
                                      "FlyWithLua;plugin;2.8.12;fwl.zip\n"));
        server.route("/sges/skunkcrafts_updater.cfg", HttpRoute::reply(200, "version|78.8\n"));
        server.route("/slm/version.txt", HttpRoute::reply(200, "V1.4.2"));
    }

    // Built on the first call, so a test can still prepare files and routes before the manager
    // exists. Later calls return the same object, which lets a test look at versions recorded by
    // an earlier install.
    PrerequisitesManager& manager() {
        if (!_manager) {
            // The callbacks read the fixture's flags each time they are called, so a test can flip
            // a flag after the manager was built and the next operation sees the new value.
            _manager = std::make_unique<PrerequisitesManager>(
                config, workers, std::make_shared<PluginManager>(config, dir / "appdata"),
                PrerequisitesDeps{
                    [this] { return xplane_known ? std::optional(xplane) : std::nullopt; },
                    [this] { return xplane_running.load(); }, dir / "tmp"});
        }
        return *_manager;
    }

    void serve_package(const std::string& path, const std::vector<TestZipMember>& members) {
        server.route(path,
                     HttpRoute::reply(200, test::zip_bytes(members)).of_type("application/zip"));
    }

    // Lets a test prove that a download did or did not take place. The entries are paths such as
    // "/slm/main.zip", without the host.
    std::vector<std::string> requested_targets() const {
        std::vector<std::string> targets;
        for (const auto& request : server.requests()) {
            targets.push_back(request.target);
        }
        return targets;
    }

    test::TempDir dir;
    fs::path xplane = dir / "X-Plane 12";
    fs::path plugins = xplane / "Resources/plugins";
    // When false, the manager is told that no X-Plane folder is known, although the folder still
    // exists on disk.
    bool xplane_known = true;
    std::atomic<bool> xplane_running{false};
    test::TestCertificateAuthority ca;
    test::HttpsTestServer server{ca};
    core::Config config;
    core::WorkerPool workers{{.threads = 2, .queue_limit = 16}};

  private:
    // Declared last and therefore destroyed first, while the configuration, the worker pool and
    // the server it uses still exist.
    std::unique_ptr<PrerequisitesManager> _manager;
};

TEST_F(PrerequisitesTest, StatusReadsTheFoldersAndTheTrackingTable) {
    test::write_file(plugins / "PaneloraBridge/lin.xpl", "");
    test::write_file(plugins / "SGES_by_hand/readme", "");
    manager().plugin_manager().set_installed_version("PaneloraBridge", "1.3.0");
    manager().plugin_manager().set_installed_version("SGES",
                                                     "70.0");  // recorded, but not installed
    // This form returns once the versions have been fetched, so the status below can be read
    // without waiting.
    manager().refresh_remote_versions_now();

    const Json status = manager().get_status();
    // Comparing the serialised text also pins the order of the keys and the null and boolean
    // spelling, which clients of the status receive.
    EXPECT_EQ(
        core::to_wire_json(status["PaneloraBridge"]),
        R"({"installed": true, "version": "1.3.0", "remote_version": "1.4.0", "update_avail": true, )"
        R"("disabled": false, "name": "Panelora Bridge"})");
    // The folder decides, not the tracking table: the recorded 70.0 is reported as null because
    // SGES_by_hand does not count as an install, and without an install there is no update to
    // offer. The entry is disabled because FlyWithLua, which runs its scripts, has no folder yet.
    EXPECT_EQ(status["SGES"], (Json{{"installed", false},
                                    {"version", nullptr},
                                    {"remote_version", "78.8"},
                                    {"update_avail", false},
                                    {"disabled", true},
                                    {"name", "Simple Ground Equip."}}));
    // The server answers "V1.4.2"; the leading V is dropped so that the version compares with
    // plain numbers.
    EXPECT_EQ(status["SimloadMgr"]["remote_version"], "1.4.2");
    EXPECT_EQ(status["FlyWithLua"]["remote_version"], "2.8.12");
    std::vector<std::string> keys;
    for (const auto& [key, value] : status.items()) {
        keys.push_back(key);
    }
    EXPECT_THAT(keys, ::testing::ElementsAre("PaneloraBridge", "FlyWithLua", "SGES", "SimloadMgr"));

    // An empty FlyWithLua folder is enough to enable the add-ons that depend on it.
    fs::create_directories(plugins / "FlyWithLua");
    EXPECT_FALSE(manager().get_status()["SGES"]["disabled"]);
    // The PaneloraBridge folder is still there, but without a known X-Plane path there is nowhere
    // to look for it.
    xplane_known = false;
    EXPECT_FALSE(manager().get_status()["PaneloraBridge"]["installed"]);
}

TEST_F(PrerequisitesTest, FindsThePluginRootOfAnExtractedPackage) {
    // Each root is relative to the extraction folder, and "" stands for that folder itself. A "64"
    // folder or an .xpl file, in either letter case, marks a plugin root. In the first case the
    // outer PaneloraBridge holds only another folder, so the search has to go one level deeper.
    // The macOS resource folders contain the same markers and must be passed over even when they
    // come first.
    const struct {
        const char* what;
        std::vector<std::string> files;
        const char* root;
    } cases[] = {
        {"nested folders of the same name",
         {"PaneloraBridge/PaneloraBridge/64/lin.xpl", "PaneloraBridge/PaneloraBridge/a.txt"},
         "PaneloraBridge/PaneloraBridge"},
        {"macOS resources listed first",
         {"__MACOSX/plugin/lin.xpl", "plugin/64/lin.xpl"},
         "plugin"},
        {"lower-case macOS resources", {"__macosx/plugin/64/x", "plugin/mac.XPL"}, "plugin"},
        {"plugin files at the top", {"LIN.xpl", "Aircraft/a.dat"}, ""},
        {"no marker, a PaneloraBridge folder",
         {"PaneloraBridge/readme.txt", "other/readme.txt"},
         "PaneloraBridge"},
        {"no marker, lone folder peeled",
         {".DS_Store", "panelorabridge/readme.txt"},
         "panelorabridge"},
    };
    for (const auto& c : cases) {
        // A new folder per case, so that the markers of one case cannot decide the next.
        test::TempDir extracted;
        for (const auto& file : c.files) {
            test::write_file(extracted / file, "x");
        }
        // The same folder, whatever the case of its name where the file system ignores case.
        const fs::path root = find_plugin_root(extracted.path());
        const fs::path expected = *c.root == '\0' ? extracted.path() : extracted / c.root;
        EXPECT_TRUE(fs::equivalent(root, expected))
            << c.what << ": " << fs::relative(root, extracted.path()).generic_string();
    }
}

TEST_F(PrerequisitesTest, ReinstallingTheCompanionPluginKeepsTheUsersFiles) {
    // Each of these files stands for one rule: the plugin binary is replaced, stale.txt
    // disappears, the layouts database wins over the packaged one, mine.dat is carried over
    // because the package lacks it, shipped.dat is overwritten by the package, and the file in the
    // Aircraft subfolder survives in the backup only.
    test::write_file(plugins / "PaneloraBridge/64/lin.xpl", "old plugin");
    test::write_file(plugins / "PaneloraBridge/stale.txt", "old");
    test::write_file(plugins / "PaneloraBridge/Aircraft/aircraft_layouts.db", "user layouts");
    test::write_file(plugins / "PaneloraBridge/Aircraft/mine.dat", "user file");
    test::write_file(plugins / "PaneloraBridge/Aircraft/shipped.dat", "old shipped");
    test::write_file(plugins / "PaneloraBridge/Aircraft/sub/nested.dat", "nested");
    // The plugin sits two folders deep, so the install also depends on find_plugin_root choosing
    // the inner PaneloraBridge.
    serve_package(
        "/repo/bridge.zip",
        {
            TestZipMember::folder("PaneloraBridge/"),
            TestZipMember::file("PaneloraBridge/PaneloraBridge/64/lin.xpl", "new plugin"),
            TestZipMember::file("PaneloraBridge/PaneloraBridge/Aircraft/aircraft_layouts.db",
                                "packaged layouts"),
            TestZipMember::file("PaneloraBridge/PaneloraBridge/Aircraft/shipped.dat",
                                "new shipped"),
            TestZipMember::file("PaneloraBridge/PaneloraBridge/version.txt", "1.4.0"),
        });
    // The total is optional because a download's size need not be known in advance.
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;

    // install_now returns an empty optional on success and the error text on failure. It returns
    // after the install has ended, so the callback may capture locals by reference.
    EXPECT_EQ(manager().install_now("PaneloraBridge",
                                    [&](const std::string& key, std::uint64_t received,
                                        std::optional<std::uint64_t> total) {
                                        EXPECT_EQ(key, "PaneloraBridge");
                                        progress.emplace_back(received, total);
                                    }),
              std::nullopt);

    const fs::path installed = plugins / "PaneloraBridge";
    // Neither stale.txt nor Aircraft/sub is listed: the old folder is replaced as a whole, and
    // just the files directly inside Aircraft are brought back.
    EXPECT_EQ(tree(installed),
              (std::set<std::string>{"64", "64/lin.xpl", "Aircraft", "Aircraft/aircraft_layouts.db",
                                     "Aircraft/shipped.dat", "Aircraft/mine.dat", "version.txt"}));
    EXPECT_EQ(test::read_file(installed / "64/lin.xpl"), "new plugin");
    EXPECT_EQ(test::read_file(installed / "Aircraft/aircraft_layouts.db"), "user layouts");
    EXPECT_EQ(test::read_file(installed / "Aircraft/mine.dat"), "user file");
    EXPECT_EQ(test::read_file(installed / "Aircraft/shipped.dat"), "new shipped");
    EXPECT_EQ(manager().plugin_manager().get_local_version("PaneloraBridge"), "1.4.0");

    // Only the backup stays behind in the temporary folder, holding the user's files.
    const auto left = tree(dir / "tmp");
    // Names without "/" are the top-level entries. Exactly one means that the downloaded archive
    // and the extraction folder were removed. The check is fatal because the next step
    // dereferences the first element.
    ASSERT_EQ(std::count_if(left.begin(), left.end(),
                            [](const std::string& p) { return p.find('/') == std::string::npos; }),
              1);
    // The set is sorted, and a folder's name is a prefix of the paths below it, so the first
    // element is the backup folder itself.
    const std::string backup = *left.begin();
    EXPECT_THAT(backup, ::testing::StartsWith("panelora_backup_"));
    EXPECT_EQ(test::read_file(dir / "tmp" / backup / "Aircraft/aircraft_layouts.db"),
              "user layouts");
    EXPECT_EQ(test::read_file(dir / "tmp" / backup / "Aircraft/sub/nested.dat"), "nested");

    // Fatal, since back() on an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, progress.back().second.value_or(0))
        << "the last report is the whole package";
}

TEST_F(PrerequisitesTest, ScriptPackagesGoIntoFlyWithLuaScripts) {
    // old.lua shows that a folder the package brings replaces the user's folder of the same name,
    // while user.lua shows that other files in Scripts stay.
    test::write_file(plugins / "FlyWithLua/Scripts/lib/old.lua", "old");
    test::write_file(plugins / "FlyWithLua/Scripts/user.lua", "mine");
    serve_package("/slm/main.zip",
                  {
                      TestZipMember::file("SimloadManager-main/SimloadManager.lua", "slm"),
                      TestZipMember::file("SimloadManager-main/VERSION.TXT", "V1.4.2"),
                      TestZipMember::file("SimloadManager-main/ReadMe.md", "docs"),
                      TestZipMember::file("SimloadManager-main/lib/util.lua", "util"),
                  });
    // This package keeps its payload in a Scripts folder, whose contents are to land directly in
    // FlyWithLua/Scripts. The last two members are an entry climbing out with ".." and a symbolic
    // link; both must be left out without failing the install.
    serve_package("/sges/main.zip",
                  {
                      TestZipMember::file(
                          "SGES-main/Scripts/Simple_Ground_Equipment_and_Services.lua", "sges"),
                      TestZipMember::file("SGES-main/Scripts/SGES/sounds.wav", "wav"),
                      TestZipMember::file("SGES-main/README.md", "docs"),
                      TestZipMember::file("SGES-main/../../../../../evil.lua", "escaped"),
                      TestZipMember::symlink("SGES-main/Scripts/link.lua", "/etc/passwd"),
                  });

    EXPECT_EQ(manager().install_now("SimloadMgr"), std::nullopt);
    EXPECT_EQ(manager().install_now("SGES"), std::nullopt);

    const fs::path scripts = plugins / "FlyWithLua/Scripts";
    // The version file, both readme files and link.lua are absent, and lib holds util.lua alone. A
    // symbolic link would be listed here, because the iterator reports links without following
    // them.
    EXPECT_EQ(tree(scripts),
              (std::set<std::string>{"SimloadManager.lua", "lib", "lib/util.lua", "user.lua",
                                     "Simple_Ground_Equipment_and_Services.lua", "SGES",
                                     "SGES/sounds.wav"}));
    EXPECT_EQ(test::read_file(scripts / "lib/util.lua"), "util");
    // These versions match the answers to the two version addresses, again with the leading V
    // removed for the first one.
    EXPECT_EQ(manager().plugin_manager().get_local_version("SimloadMgr"), "1.4.2");
    EXPECT_EQ(manager().plugin_manager().get_local_version("SGES"), "78.8");
    for (const auto& path : tree(dir.path())) {
        EXPECT_THAT(path, ::testing::Not(::testing::HasSubstr("evil")))
            << "escaped the extraction folder";
    }
}

TEST_F(PrerequisitesTest, FlyWithLuaReplacesItsFolderAndKeepsTheUsersScripts) {
    test::write_file(plugins / "FlyWithLua/64/lin.xpl", "old");
    test::write_file(plugins / "FlyWithLua/Scripts/user.lua", "mine");
    test::write_file(plugins / "FlyWithLua/Scripts/shipped.lua", "old shipped");
    // The root is release/FlyWithLua, so notes.txt, which lies beside it, must not be installed.
    serve_package("/repo/fwl.zip",
                  {
                      TestZipMember::file("release/FlyWithLua/64/lin.xpl", "new"),
                      TestZipMember::file("release/FlyWithLua/Scripts/shipped.lua", "new shipped"),
                      TestZipMember::file("release/notes.txt", "notes"),
                  });
    EXPECT_EQ(manager().install_now("FlyWithLua"), std::nullopt);
    // The whole plugins folder is compared, so a backup or half-moved copy left beside FlyWithLua
    // would show up as well.
    EXPECT_EQ(tree(plugins),
              (std::set<std::string>{"FlyWithLua", "FlyWithLua/64", "FlyWithLua/64/lin.xpl",
                                     "FlyWithLua/Scripts", "FlyWithLua/Scripts/shipped.lua",
                                     "FlyWithLua/Scripts/user.lua"}));
    EXPECT_EQ(test::read_file(plugins / "FlyWithLua/Scripts/shipped.lua"), "new shipped");
    EXPECT_EQ(manager().plugin_manager().get_local_version("FlyWithLua"), "2.8.12");

    // A catalogue entry of type "lua" is a script bundle for the Scripts folder.
    server.route("/repo/plugin.txt", HttpRoute::reply(200, "FlyWithLua;lua;2.9;fwl-scripts.zip\n"));
    // The script lies at the top of the archive with no folder around it, so there is nothing to
    // peel off before copying.
    serve_package("/repo/fwl-scripts.zip", {TestZipMember::file("extra.lua", "extra")});
    // A separate manager with its own data folder starts without anything the first one fetched or
    // recorded, so it has to read the changed catalogue.
    PrerequisitesManager fresh(
        config, workers, std::make_shared<PluginManager>(config, dir / "appdata2"),
        {[this] { return std::optional(xplane); }, [] { return false; }, dir / "tmp"});
    EXPECT_EQ(fresh.install_now("FlyWithLua"), std::nullopt);
    EXPECT_EQ(test::read_file(plugins / "FlyWithLua/Scripts/extra.lua"), "extra");
    // The plugin itself is still in place: a script bundle adds to the Scripts folder and does not
    // replace the FlyWithLua folder.
    EXPECT_TRUE(fs::exists(plugins / "FlyWithLua/64/lin.xpl"));
}

TEST_F(PrerequisitesTest, RefusedInstallsTouchNothing) {
    test::write_file(plugins / "PaneloraBridge/64/lin.xpl", "old plugin");
    serve_package("/repo/bridge.zip", {TestZipMember::file("PaneloraBridge/64/lin.xpl", "new")});
    // Taken after the setup and compared at the end. It covers the whole temporary folder, so
    // leftovers in tmp count as a change too.
    const auto before = tree(dir.path());

    // The flags are set and cleared one at a time so that each call fails for exactly one reason.
    xplane_running = true;
    EXPECT_EQ(manager().install_now("PaneloraBridge"),
              "X-Plane is running. Please close it first.");
    xplane_running = false;
    xplane_known = false;
    EXPECT_EQ(manager().install_now("SGES"), "X-Plane path not found");
    xplane_known = true;
    server.route("/repo/plugin.txt", HttpRoute::reply(200, "Other;1.0;other.zip\n"));
    EXPECT_EQ(manager().install_now("FlyWithLua"), "No URL for FlyWithLua");
    // The status is 200, so the download itself succeeds and the refusal has to come from opening
    // the file as an archive.
    server.route("/sges/main.zip", HttpRoute::reply(200, "<html>not an archive</html>"));
    test::CapturedLog log;
    EXPECT_THAT(manager().install_now("SGES"),
                ::testing::Optional(::testing::HasSubstr("cannot open the archive")));
    EXPECT_TRUE(log.contains("[Prereqs] Install failed for SGES: cannot open the archive"));

    std::optional<std::string> unknown;
    // The empty completion callback must be accepted; just the failure callback is needed here.
    // The result is read right after the call, so the callback has to run before install_item
    // returns.
    manager().install_item("Foo", nullptr, [&](const std::string& message) { unknown = message; });
    EXPECT_EQ(unknown, "Unknown item Foo") << "reported at once, without a thread";

    EXPECT_EQ(tree(dir.path()), before);
    // The package was available all along, so its absence from the requests shows that the running
    // simulator is checked before downloading.
    EXPECT_THAT(requested_targets(), ::testing::Not(::testing::Contains("/repo/bridge.zip")));
}

TEST_F(PrerequisitesTest, ASecondInstallOfTheSameAddOnIsRefused) {
    // The reply is held back for 600 ms so that the first install is still under way when the
    // second one is tried.
    server.route("/slm/main.zip", HttpRoute::reply(200, test::zip_bytes({TestZipMember::file(
                                                            "slm-main/SimloadManager.lua", "slm")}))
                                      .after(600ms));
    // Both callbacks fulfil the same promise: empty for success, the message for failure. A
    // promise can be set once, so a second answer would throw.
    std::promise<std::optional<std::string>> first;
    manager().install_item(
        "SimloadMgr", [&](const std::string&) { first.set_value(std::nullopt); },
        [&](const std::string& message) { first.set_value(message); });
    // install_item returns before the work is done. Waiting until the server has seen the request
    // proves that the first install has really begun.
    ASSERT_TRUE(test::eventually([&] {
        const auto targets = requested_targets();
        return std::find(targets.begin(), targets.end(), "/slm/main.zip") != targets.end();
    }));
    EXPECT_EQ(manager().install_now("SimloadMgr"), "An install of SimloadMgr is already running.");
    EXPECT_EQ(first.get_future().get(), std::nullopt);
    // The fixture creates no FlyWithLua folder, so the install has to create the Scripts folder by
    // itself.
    EXPECT_TRUE(fs::exists(plugins / "FlyWithLua/Scripts/SimloadManager.lua"));
    // This follows directly on the first install's answer, so the add-on must be released before
    // the callback is called, not afterwards.
    EXPECT_EQ(manager().install_now("SimloadMgr"), std::nullopt)
        << "free again once the first one ended";
}

TEST_F(PrerequisitesTest, InstallAllMissingStopsAtTheFirstFailure) {
    xplane_known = false;
    test::CapturedLog log;
    // Atomic because the completion callback may run on a worker thread.
    std::atomic<bool> completed{false};
    manager().install_all_missing([&] { completed = true; });
    // The chain has no failure callback, so the log is the one place where its end can be
    // observed.
    EXPECT_TRUE(test::eventually(
        [&] { return log.contains("Chain failed at PaneloraBridge: X-Plane path not found"); }));
    EXPECT_TRUE(log.contains("[Prereqs] Auto-install step 1/4: PaneloraBridge"));
    EXPECT_FALSE(log.contains("Auto-install step 2/4"));
    EXPECT_FALSE(completed);

    xplane_known = true;
    // Three files cover four add-ons: the two scripts also create the FlyWithLua folder.
    for (const char* path :
         {"PaneloraBridge", "FlyWithLua/Scripts/Simple_Ground_Equipment_and_Services.lua",
          "FlyWithLua/Scripts/SimloadManager.lua"}) {
        test::write_file(plugins / path, "");
    }
    manager().install_all_missing([&] { completed = true; });
    EXPECT_TRUE(completed) << "nothing missing completes at once";
    EXPECT_TRUE(log.contains("[Prereqs] Nothing to install."));
}

TEST_F(PrerequisitesTest, WorkThatNeverStartsStillAnswersItsCallers) {
    // One worker, held busy: whatever the manager hands over waits behind it.
    core::WorkerPool single({.threads = 1, .queue_limit = 8});
    std::promise<void> release;
    // The shared future keeps the task copyable. The worker blocks in it until release is set, so
    // the calls below can only queue up.
    ASSERT_TRUE(single.post([gate = release.get_future().share()] { gate.wait(); }));
    test::CapturedLog log;
    // Needs no lock, because the answers are given on this thread while the manager is being
    // destroyed.
    std::vector<std::string> answers;
    auto manager = std::make_unique<PrerequisitesManager>(
        config, single, std::make_shared<PluginManager>(config, dir / "appdata"),
        PrerequisitesDeps{[this] { return std::optional(xplane); }, [] { return false; },
                          dir / "tmp"});
    manager->install_item(
        "SGES", [&](const std::string& key) { answers.push_back("installed " + key); },
        [&](const std::string& message) { answers.push_back("failed: " + message); });
    manager->refresh_remote_versions([&] { answers.push_back("refreshed"); });
    manager->install_all_missing([&] { answers.push_back("all installed"); });
    EXPECT_TRUE(answers.empty());

    manager.reset();  // the owner goes first: its waiting work is dropped, and answers now
    const std::string not_started = "Not started: the server is busy or shutting down";
    // Three calls but two answers: the callback of install_all_missing reports success alone, so
    // its failure appears in the log. The refresh has no failure form and simply reports that it
    // is over.
    EXPECT_THAT(answers, ::testing::ElementsAre("failed: " + not_started, "refreshed"));
    EXPECT_TRUE(log.contains("[Prereqs] Install failed for SGES: " + not_started));
    EXPECT_TRUE(log.contains("Chain failed at PaneloraBridge: " + not_started));
    // The worker is freed after the manager is gone, so a dropped job that still ran would do so
    // now. Stopping the pool first makes the request check below conclusive.
    release.set_value();
    single.stop(5s);
    EXPECT_TRUE(server.requests().empty()) << "nothing of the dropped work ran";

    // A stopped pool takes nothing: the install fails at once.
    PrerequisitesManager late(
        config, single, std::make_shared<PluginManager>(config, dir / "x"),
        {[this] { return std::optional(xplane); }, [] { return false; }, dir / "tmp"});
    std::optional<std::string> refused;
    late.install_item("SGES", nullptr, [&](const std::string& message) { refused = message; });
    // A stopped pool gives the same message as dropped work, and it is there as soon as
    // install_item returns.
    EXPECT_EQ(refused, not_started);
}

}  // namespace
}  // namespace panelora::addons
