/*
 * Runs the download and merge of the aircraft repository against a real database file and a local
 * HTTPS server. Each test puts a document on the server, syncs, and compares the returned message,
 * the log and the store. The fixture is built anew for each test, so no layouts carry over from
 * one to the next.
 */
#include "layouts/aircraft_repo.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/https_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace panelora::layouts {
namespace {

const std::string KEY = "k3Y-for.Tests_0123456789abcdefXY";

class AircraftRepoTest : public ::testing::Test {
  protected:
    // Replaces what the server answers and then downloads it; sync() alone fetches whatever was
    // served last.
    RepoSyncResult sync_with(const Json& repository) {
        server.route("/aircraft_repo.json",
                     test::HttpRoute::reply(200, repository.dump()).of_type("application/json"));
        return sync();
    }
    RepoSyncResult sync() {
        return fetch_and_update_aircraft_repo(store, http, server.url("/aircraft_repo.json"));
    }

    // The order of these members matters: the store needs the folder and the scrambler, the server
    // and the client need the authority. Destruction runs backwards, so the store goes before its
    // folder.
    test::TempDir dir;
    Scrambler scrambler{KEY};
    DatabaseManager store{dir / "aircraft_layouts.db", scrambler};
    test::TestCertificateAuthority ca;
    test::HttpsTestServer server{ca};
    // The client is given the test authority's bundle, without which the server's certificate
    // would be refused.
    core::HttpClient http{[this] {
        core::HttpOptions options;
        options.ca_bundle = ca.bundle_path().string();
        return options;
    }()};
};

TEST_F(AircraftRepoTest, NewerRemoteEntriesReplaceLocalOnesAndTheRestStay) {
    store.save_layout("same", Json{{"v", "local"}, {"last_modified", "2026-02-14T09:05:07Z"}});
    store.save_layout("older", Json{{"v", "local"}, {"last_modified", "2026-02-14T09:05:07Z"}});
    store.save_layout("undated_remote",
                      Json{{"v", "local"}, {"last_modified", "2026-02-14T09:05:07Z"}});
    // Given as text, a list is stored without a stamp, so its date column stays empty.
    store.save_layout("null_local", "[]");  // a row without a date, as older versions left them

    test::CapturedLog log;
    // "older" is the one update. "null_local" counts as added because its row has no date to
    // compare, as does "by_id", whose empty "aircraft" makes "id" count. "same" (equal dates) and
    // "undated_remote" are up to date, and the entry with no id is skipped uncounted.
    const auto result = sync_with(Json::array({
        {{"aircraft", "same"}, {"v", "remote"}, {"last_modified", "2026-02-14T09:05:07Z"}},
        {{"aircraft", "older"}, {"v", "remote"}, {"last_modified", "2026-03-01T00:00:00Z"}},
        {{"aircraft", "undated_remote"}, {"v", "remote"}},
        {{"aircraft", "null_local"}, {"v", "remote"}, {"last_modified", "2026-01-01T00:00:00Z"}},
        {{"aircraft", ""}, {"id", "by_id"}, {"v", "remote"}},
        {{"v", "no id at all"}},
    }));

    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "2 added, 1 updated, 2 up to date");
    EXPECT_TRUE(log.contains("[AircraftRepo] Sync complete: 2 added, 1 updated, 2 up to date."));
    const auto value = [&](const char* id) {
        return (*store.get_layout(id))["v"].get<std::string>();
    };
    EXPECT_EQ(value("same"), "local");
    EXPECT_EQ(value("older"), "remote");
    EXPECT_EQ(value("undated_remote"), "local");
    EXPECT_EQ(value("null_local"), "remote");
    EXPECT_EQ(value("by_id"), "remote");
    EXPECT_EQ(store.get_all_layouts().size(), 5u);

    // The server still holds the same document. "older" and "null_local" now carry the remote
    // dates, and "by_id", stamped when saved, meets a remote entry without a date.
    const auto again = sync();
    EXPECT_EQ(again.message, "5 up to date") << "stamped on the first save, dated from then on";
    EXPECT_EQ(sync_with(Json::array()).message, "no changes");
}

TEST_F(AircraftRepoTest, FailuresBecomeShortMessages) {
    test::TestCertificateAuthority stranger;
    // Its certificate comes from an authority the client does not know. It would answer with a
    // valid empty list, so only the certificate can make that case fail.
    test::HttpsTestServer untrusted(stranger);
    untrusted.route("/aircraft_repo.json", test::HttpRoute::reply(200, "[]"));
    const struct {
        const char* what;
        std::string url;
        test::HttpRoute route;
        // Null where the message is not compared; the log line is then the only text checked.
        const char* message;
        const char* line;
    } cases[] = {
        {"HTML page", server.url("/aircraft_repo.json"),
         test::HttpRoute::reply(200, "<html>oops</html>"), "Invalid JSON",
         "[AircraftRepo] Error: Failed to decode JSON response."},
        {"not found", server.url("/aircraft_repo.json"), test::HttpRoute::reply(404, "[]"),
         "Network error", "[AircraftRepo] Network error fetching repository."},
        {"untrusted certificate", untrusted.url("/aircraft_repo.json"),
         test::HttpRoute::reply(200, "[]"), "Network error",
         "[AircraftRepo] Network error fetching repository."},
        {"an object", server.url("/aircraft_repo.json"), test::HttpRoute::reply(200, R"({"a": 1})"),
         "Invalid JSON format", "[AircraftRepo] Error: Expected a list of aircraft objects."},
        {"an element that is no object", server.url("/aircraft_repo.json"),
         test::HttpRoute::reply(200, R"([{"aircraft": "kept"}, 7])"), nullptr,
         "[AircraftRepo] Unexpected error: "},
    };
    for (const auto& c : cases) {
        // For the untrusted case this route goes unused, since the URL leads to the other server.
        server.route("/aircraft_repo.json", c.route);
        // A new capture for each case, so a line logged by an earlier one cannot satisfy the
        // check.
        test::CapturedLog log;
        const auto result = fetch_and_update_aircraft_repo(store, http, c.url);
        EXPECT_FALSE(result.success) << c.what;
        if (c.message != nullptr) {
            EXPECT_EQ(result.message, c.message) << c.what;
        }
        EXPECT_TRUE(log.contains(c.line)) << c.what;
    }
    // The merge has no rollback: "kept" was saved before the 7 behind it raised the error.
    EXPECT_TRUE(store.get_layout("kept")) << "entries before a failure stay saved";
    EXPECT_FALSE(fetch_and_update_aircraft_repo(store, http, "").success);
}

}  // namespace
}  // namespace panelora::layouts
