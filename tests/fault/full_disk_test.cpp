// The disk fills up while layouts and settings are being saved. A limit on the size of files
// this process may write stands in for the full disk: it needs no privileges, and ctest runs
// every test in a process of its own.
#include <gtest/gtest.h>

#if defined(_WIN32)

namespace panelora::service {
namespace {

TEST(FullDiskTest, SavesThatDoNotFitReportFailureAndLeaveWhatWasStoredWhole) {
    GTEST_SKIP() << "the full disk is played by a file size limit (RLIMIT_FSIZE), which Windows "
                    "has not";
}

}  // namespace
}  // namespace panelora::service

#else

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>

#include "layouts/database_manager.hpp"
#include "layouts/sqlite.hpp"
#include "service/server/server.hpp"
#include "support/log_capture.hpp"
#include "support/service_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_client.hpp"

namespace panelora::service {
namespace {

namespace fs = std::filesystem;

// Used both in the service's configuration and for the test's own scrambler, so that each can read
// the layouts the other has stored.
const std::string KEY = "k3Y-for.Tests_0123456789abcdefXY";
// Sixteen times the 64 KiB of room that the limit leaves, so a save of this size cannot fit.
constexpr std::size_t LARGE_BYTES = 1024 * 1024;

// While it lives, no file of this process may grow beyond `bytes`: a write past that fails with
// EFBIG, as one fails with ENOSPC on a full disk, instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    // The signal is ignored before the limit comes down: in the other order a write in between
    // could end the process. The destructor goes the opposite way, limit first.
    explicit FileSizeLimit(std::uintmax_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &_old_action);
        ::getrlimit(RLIMIT_FSIZE, &_old_limit);
        rlimit limited = _old_limit;
        // Only the soft limit is lowered, since a process without privileges can raise that again
        // but never a lowered hard limit. The minimum keeps it within the hard limit, as
        // setrlimit() demands.
        limited.rlim_cur = std::min<rlim_t>(bytes, _old_limit.rlim_max);
        _set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &_old_limit);
        ::sigaction(SIGXFSZ, &_old_action, nullptr);
    }
    // A copy would put the old limit back when it is destroyed, while the original is still meant
    // to hold.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // To be checked before relying on the limit: where it could not be set, the large saves would
    // simply succeed.
    bool set() const { return _set; }

  private:
    rlimit _old_limit{};
    struct sigaction _old_action {};
    bool _set = false;
};

// Searches all levels below the folder and gives 0 if there is no file.
std::uintmax_t largest_file_in(const fs::path& folder) {
    std::uintmax_t largest = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            largest = std::max(largest, entry.file_size());
        }
    }
    return largest;
}

// Names of the files in `folder` (not below it).
std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class FullDiskTest : public ::testing::Test {
  protected:
    // The database exists and holds one layout before the service starts, so the service meets a
    // store that is already in use.
    FullDiskTest() {
        fs::create_directories(db_path().parent_path());
        layouts::DatabaseManager(db_path(), scrambler)
            .save_layout("Seeded_A320", Json{{"type", "airbus"}});
        core::Config config = test::loopback_config();
        config.STATUS_INTERVAL_SECONDS = 60;
        config.XPLANE_PATH_OVERRIDE = tree.path().string();
        config.GLOBAL_LAYOUT_FILE = zones_file().string();
        config.deployment.XOR_KEY = KEY;
        runner = std::make_unique<test::ServiceRunner>(config);
        runner->start();
        client = std::make_unique<test::WsTestClient>(runner->ws_port());
    }

    fs::path db_path() const {
        return tree / "Resources" / "plugins" / "PaneloraBridge" / "Aircraft" /
               "aircraft_layouts.db";
    }
    fs::path zones_file() const { return outside / "touch_zones.json"; }
    fs::path settings_file() const { return runner->settings.file(); }

    // The reply of the given type to `command`.
    Json ask(const Json& command, const std::string& reply_type) {
        // Other messages that arrive before the reply are skipped. If none of the wanted type
        // comes, the result is a null Json, which has no "success" to compare.
        client->send_json(command);
        const auto reply = client->wait_for(
            [&](const Json& m) { return m.is_object() && m.value("type", "") == reply_type; });
        return reply.value_or(Json());
    }
    Json save_aircraft(const std::string& id, const Json& data) {
        return ask({{"command", "save_aircraft"}, {"id", id}, {"data", data}}, "save_status");
    }
    Json save_global_layout(const Json& data) {
        return ask({{"command", "save_global_layout"}, {"data", data}}, "sync_status");
    }

    test::CapturedLog log;  // keeps the expected failures out of the test's output
    test::TempDir tree;
    test::TempDir outside;
    layouts::Scrambler scrambler{KEY};
    // Members are destroyed from the last to the first: the client leaves, then the service ends,
    // and only then do the folders with its files go.
    std::unique_ptr<test::ServiceRunner> runner;
    std::unique_ptr<test::WsTestClient> client;
};

// Small saves first put something worth losing into all three stores, and a snapshot is taken. The
// large saves then fail under the limit, and everything is compared with the snapshot before the
// same saves are tried with room again.
TEST_F(FullDiskTest, SavesThatDoNotFitReportFailureAndLeaveWhatWasStoredWhole) {
    const Json small_layout = {{"type", "boeing"}, {"last_modified", "2026-02-14T09:05:07Z"}};
    const Json small_zones = {{"zones", Json::array({1, 2, 3})}};
    ASSERT_EQ(save_aircraft("Zibo_B738", small_layout)["success"], true);
    ASSERT_EQ(save_global_layout(small_zones)["success"], true);
    ASSERT_TRUE(runner->settings.set_reg_value("XPlanePath", "/games/X-Plane 12"));
    const std::string zones_before = test::read_file(zones_file());
    const std::string settings_before = test::read_file(settings_file());
    // Names are kept as well as contents, since a failed save could leave the old file whole and
    // still drop a temporary one beside it.
    const auto outside_files = files_in(outside.path());
    const auto settings_files = files_in(settings_file().parent_path());
    const auto database_files = files_in(db_path().parent_path());

    const std::string padding(LARGE_BYTES, 'x');
    const Json large_layout = {{"type", "boeing"}, {"padding", padding}};
    {
        const std::uintmax_t room = 64 * 1024;
        // The limit applies to each file alone, so it is set above the largest one present. If
        // that were 100 KiB, the limit would be 164 KiB: small writes still work, but no file can
        // take in 1 MiB. The limit ends with this block.
        const FileSizeLimit full(
            std::max({largest_file_in(tree.path()), largest_file_in(outside.path()),
                      largest_file_in(settings_file().parent_path())}) +
            room);
        ASSERT_TRUE(full.set());
        for (const char* id : {"Zibo_B738", "Laminar_C172"}) {  // a layout replaced, a new one
            const Json reply = save_aircraft(id, large_layout);
            EXPECT_EQ(reply["success"], false) << id;
            EXPECT_EQ(reply["id"], id);
        }
        EXPECT_EQ(save_global_layout({{"zones", padding}})["success"], false);
        EXPECT_FALSE(runner->settings.set_reg_value("Notes", padding));
        // Unlike "Notes" above, this value exists already, so the failed write must also keep the
        // old one.
        EXPECT_FALSE(runner->settings.set_reg_value("XPlanePath", padding));
        EXPECT_EQ(runner->settings.get_reg_value("XPlanePath"), "/games/X-Plane 12")
            << "a failed write leaves the stored value readable";
    }

    EXPECT_EQ(test::read_file(zones_file()), zones_before);
    EXPECT_EQ(test::read_file(settings_file()), settings_before);
    EXPECT_EQ(files_in(outside.path()), outside_files) << "no temporary file left behind";
    EXPECT_EQ(files_in(settings_file().parent_path()), settings_files);
    EXPECT_EQ(files_in(db_path().parent_path()), database_files);
    // Asked through the service as well as read from the file, in case the failed save had changed
    // what the service hands out.
    client->send_json({{"command", "load_global_layout"}});
    EXPECT_TRUE(client->wait_for(
        [&](const Json& m) { return m.is_object() && m.value("data", Json()) == small_zones; }));

    // A manager of the test's own reads the database file, independent of what the running service
    // may hold in memory.
    const layouts::DatabaseManager store(db_path(), scrambler);
    EXPECT_EQ(store.get_layout("Zibo_B738"), small_layout);
    EXPECT_EQ(store.get_layout("Seeded_A320").value_or(Json())["type"], "airbus");
    EXPECT_EQ(store.get_layout("Laminar_C172"), std::nullopt);
    {
        layouts::SqliteConnection db(db_path(), std::chrono::seconds(5));
        // SQLite walks the whole database file for this and answers with the single row "ok" if it
        // finds no damage.
        auto check = db.prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.column(0), "ok");
    }
    // With room again, the same saves go through.
    EXPECT_EQ(save_aircraft("Laminar_C172", large_layout)["success"], true);
    EXPECT_EQ(save_global_layout({{"zones", padding}})["success"], true);
    EXPECT_TRUE(runner->settings.set_reg_value("Notes", padding));
}

}  // namespace
}  // namespace panelora::service

#endif
