#include "service/handlers/layout_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/formats/text.hpp"
#include "support/https_server.hpp"
#include "support/log_capture.hpp"
#include "support/service_runner.hpp"
#include "support/wait.hpp"
#include "support/ws_client.hpp"

namespace panelora::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string KEY = "k3Y-for.Tests_0123456789abcdefXY";

// The service over a temporary X-Plane tree, with or without the plugin's layout database, and
// a repository on a local HTTPS server.
class LayoutCommandsTest : public ::testing::Test {
  protected:
    void start(bool with_database) {
        fs::create_directories(plugin_dir() / "Aircraft");
        if (with_database) {
            layouts::DatabaseManager(db_path(), scrambler)
                .save_layout("Seeded_A320", Json{{"type", "airbus"}});
        }
        core::Config config = test::loopback_config();
        config.STATUS_INTERVAL_SECONDS = 60;
        config.XPLANE_PATH_OVERRIDE = tree.path().string();
        config.GLOBAL_LAYOUT_FILE = (outside / "touch_zones.json").string();
        config.LAYOUT_EXPORT_DIR = (outside / "exports").string();
        config.REPO_SYNC_DELAY_SECONDS = 0.1;
        config.CA_BUNDLE = ca.bundle_path().string();
        config.deployment.XOR_KEY = KEY;
        config.deployment.AIRCRAFT_REPO_URL = repository.url("/aircraft_repo.json");
        if (configure) {
            configure(config);
        }
        runner = std::make_unique<test::ServiceRunner>(config);
        runner->start();
        client = std::make_unique<test::WsTestClient>(runner->ws_port());
        ASSERT_TRUE(client->wait_for(
            [](const Json& m) { return m.value("type", "") == "server_version"; }));
        // The greeting leaves before the client joins the broadcasts' audience.
        ASSERT_TRUE(test::eventually([&] { return runner->state.client_count() == 1; }));
    }

    fs::path plugin_dir() const { return tree / "Resources" / "plugins" / "PaneloraBridge"; }
    fs::path db_path() const { return plugin_dir() / "Aircraft" / "aircraft_layouts.db"; }

    // The next reply (a message with a type), after sending `command`.
    std::optional<Json> ask(const Json& command) {
        client->send_json(command);
        return client->wait_for([](const Json& message) { return message.contains("type"); });
    }
    // Sends `command` and checks that nothing came back for it: the reply to a later command is
    // the next one to arrive.
    void expect_no_reply(const Json& command) {
        client->send_json(command);
        const auto next = ask({{"command", "load_global_layout"}});
        ASSERT_TRUE(next);
        EXPECT_EQ((*next)["type"], "global_layout_data") << command.dump();
    }

    std::function<void(core::Config&)> configure;  // before start()
    test::CapturedLog log{/*debug_mode=*/true};
    test::TempDir tree;
    test::TempDir outside;
    layouts::Scrambler scrambler{KEY};
    test::TestCertificateAuthority ca;
    test::HttpsTestServer repository{ca};
    std::unique_ptr<test::ServiceRunner> runner;
    std::unique_ptr<test::WsTestClient> client;
};

TEST_F(LayoutCommandsTest, LayoutsAreSavedListedExportedAndDeleted) {
    repository.route(
        "/aircraft_repo.json",
        test::HttpRoute::reply(200, R"([{"aircraft": "Repo_B738", "type": "Boeing"}])"));
    start(true);
    // The first HTTPS request of a process can take seconds (Schannel under Wine on a busy
    // machine): the wait is generous.
    EXPECT_TRUE(
        test::eventually([&] { return log.contains("[AircraftRepo] Sync complete: 1 added."); },
                         std::chrono::seconds(30)))
        << "the sync runs once after the start";

    EXPECT_EQ(ask({{"command", "save_aircraft"},
                   {"id", "Laminar_C172"},
                   {"data", {{"type", "G1000 NXi"}}}}),
              (Json{{"type", "save_status"}, {"success", true}, {"id", "Laminar_C172"}}));
    EXPECT_EQ(ask({{"command", "save_aircraft"},
                   {"id", "X_E195"},
                   {"data", R"({"type": "eJet-XCrafts"})"}}),
              (Json{{"type", "save_status"}, {"success", true}, {"id", "X_E195"}}));
    EXPECT_EQ(ask({{"command", "save_aircraft"},
                   {"id", "no_type"},
                   {"data", {{"windows", Json::array()}}}})
                  ->at("success"),
              true);
    EXPECT_EQ(
        ask({{"command", "save_aircraft"}, {"id", "bad"}, {"data", "{not json"}})->at("success"),
        false);
    const std::string hostile = "a'; DROP TABLE aircraft_layouts; --";
    EXPECT_EQ(ask({{"command", "save_aircraft"}, {"id", hostile}, {"data", {{"type", "x"}}}})
                  ->at("success"),
              true);

    const auto compatible = [&](const Json& command) {
        std::vector<std::string> ids;
        const auto reply = ask(command);
        for (const Json& entry : reply->at("data")) {
            ids.push_back(entry["id"]);
        }
        return ids;
    };
    EXPECT_THAT(compatible({{"command", "get_compatible_aircraft"}}), ElementsAre("Laminar_C172"));
    EXPECT_THAT(compatible({{"command", "get_compatible_aircraft"}, {"type", "eJet"}}),
                ElementsAre("X_E195"));
    EXPECT_THAT(compatible({{"command", "get_compatible_aircraft"}, {"type", "generic"}}),
                ElementsAre("no_type"));
    EXPECT_EQ(compatible({{"command", "get_compatible_aircraft"}, {"type", "any"}}).size(), 6u);
    EXPECT_EQ(compatible({{"command", "get_compatible_aircraft"}, {"type", ""}}).size(), 6u);

    const auto exported = ask({{"command", "export_aircraft"}, {"id", "Laminar_C172"}});
    EXPECT_EQ(exported->at("message"), "Exported to Desktop/Panelora_Exports/Laminar_C172.json");
    const fs::path file = exported->at("path").get<std::string>();
    EXPECT_EQ(file, outside / "exports" / "Laminar_C172.json");
    EXPECT_EQ(Json::parse(test::read_file(file))["type"], "G1000 NXi");
    EXPECT_EQ(ask({{"command", "export_aircraft"}, {"id", "nobody"}})->at("message"),
              "Layout not found");

    EXPECT_EQ(ask({{"command", "delete_aircraft"}, {"id", hostile}}),
              (Json{{"type", "delete_status"}, {"success", true}, {"id", hostile}}));
    EXPECT_EQ(ask({{"command", "delete_aircraft"}, {"id", hostile}})->at("success"), false);

    repository.route("/aircraft_repo.json",
                     test::HttpRoute::reply(200, R"([{"id": "Repo_A20N"}])"));
    EXPECT_EQ(ask({{"command", "update_aircraft_repo"}}),
              (Json{{"type", "repo_update_status"}, {"success", true}, {"message", "1 added"}}));
}

TEST_F(LayoutCommandsTest, ExportIdsThatAreNoPlainFileNamesWriteNothing) {
    start(true);
    for (const char* id : {"../x", "a/b", "..", "a\\b"}) {
        ask({{"command", "save_aircraft"}, {"id", id}, {"data", {{"type", "x"}}}});
        const auto reply = ask({{"command", "export_aircraft"}, {"id", id}});
        EXPECT_EQ(reply->at("success"), false) << id;
    }
    EXPECT_TRUE(log.contains("[Error] Export failed: "));
    std::vector<fs::path> written;
    for (const auto& entry : fs::recursive_directory_iterator(outside.path())) {
        written.push_back(entry.path());
    }
    EXPECT_THAT(written, IsEmpty());
}

TEST_F(LayoutCommandsTest, WithoutTheDatabaseOnlyTheRepositoryAndTheListAnswer) {
    start(false);
    EXPECT_TRUE(log.contains("[Server] Database not found at " + db_path().string() +
                             ". Skipping DB Init (waiting for plugin install)."));
    EXPECT_EQ(ask({{"command", "update_aircraft_repo"}}),
              (Json{{"type", "repo_update_status"},
                    {"success", false},
                    {"message", "Database not initialized"}}));
    EXPECT_EQ(ask({{"command", "get_compatible_aircraft"}, {"type", "any"}}),
              (Json{{"type", "compatible_aircraft"}, {"data", Json::array()}}));
    expect_no_reply({{"command", "export_aircraft"}, {"id", "a"}});
    expect_no_reply({{"command", "delete_aircraft"}, {"id", "a"}});
    expect_no_reply({{"command", "save_aircraft"}, {"id", "a"}, {"data", {{"x", 1}}}});
    EXPECT_FALSE(fs::exists(db_path()));
    EXPECT_TRUE(repository.requests().empty()) << "no sync without a database";
}

TEST_F(LayoutCommandsTest, TheTouchLayoutIsKeptForEveryClient) {
    start(false);
    EXPECT_EQ(ask({{"command", "load_global_layout"}}),
              (Json{{"type", "global_layout_data"}, {"data", nullptr}}));
    expect_no_reply({{"command", "save_global_layout"}, {"data", Json::object()}});
    expect_no_reply({{"command", "save_global_layout"}, {"data", Json::array()}});
    EXPECT_FALSE(fs::exists(outside / "touch_zones.json"));
    const Json zones = {{"zones", {{{"x", 1}, {"label", "caf\xC3\xA9"}}}}};
    EXPECT_EQ(ask({{"command", "save_global_layout"}, {"data", zones}}),
              (Json{{"type", "sync_status"}, {"success", true}}));
    test::WsTestClient other(runner->ws_port());
    other.send_json({{"command", "load_global_layout"}});
    EXPECT_EQ(
        other.wait_for([](const Json& m) { return m.value("type", "") == "global_layout_data"; }),
        (Json{{"type", "global_layout_data"}, {"data", zones}}));
}

TEST(TouchLayoutPlaceTest, BesideTheProgramUnlessItsFolderCannotBeWritten) {
    const test::TempDir program;
    const test::TempDir user_data;
    EXPECT_EQ(default_global_layout_file(program.path(), user_data.path()),
              program / "touch_zones.json");
    EXPECT_TRUE(fs::is_empty(program.path())) << "the write probe is gone";
    // A folder nobody may create files in, not even the administrator.
    EXPECT_EQ(default_global_layout_file("/proc", user_data.path()),
              user_data / "touch_zones.json");
    EXPECT_EQ(default_global_layout_file(program / "missing", user_data.path()),
              user_data / "touch_zones.json");
}

TEST_F(LayoutCommandsTest, ATouchLayoutLargerThanTheSendBudgetComesBackWhole) {
    start(false);
    // About 6 MB: more than a client's send budget, well under the largest incoming message.
    Json zones = Json::array();
    for (int i = 0; i < 120'000; ++i) {
        zones.push_back(
            {{"id", i}, {"x", i * 0.5}, {"label", "zone caf\xC3\xA9 " + std::to_string(i)}});
    }
    const Json layout = {{"zones", zones}};
    ASSERT_GT(layout.dump().size(), 5'000'000u);
    // The service's periodic broadcasts may come in between: each reply is waited for by type.
    client->send_json({{"command", "save_global_layout"}, {"data", layout}});
    EXPECT_EQ(
        client->wait_for([](const Json& m) { return m.value("type", "") == "sync_status"; }, 20s),
        (Json{{"type", "sync_status"}, {"success", true}}));
    client->send_json({{"command", "load_global_layout"}});
    const auto loaded = client->wait_for(
        [](const Json& m) { return m.value("type", "") == "global_layout_data"; }, 20s);
    ASSERT_TRUE(loaded) << "the answer never came";
    ASSERT_TRUE(loaded->contains("data"));
    EXPECT_EQ(loaded->at("data").dump(), layout.dump());
}

TEST_F(LayoutCommandsTest, ATouchLayoutOverItsLimitIsNeitherSavedNorLoaded) {
    configure = [](core::Config& config) { config.MAX_GLOBAL_LAYOUT_BYTES = 4096; };
    start(false);
    const Json small = {{"zones", Json::array({1, 2})}};
    ASSERT_EQ(ask({{"command", "save_global_layout"}, {"data", small}}),
              (Json{{"type", "sync_status"}, {"success", true}}));
    // 60 levels of one small value each: 2 KB as a message, some 8 KB indented.
    Json deep = Json::array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    for (int i = 0; i < 60; ++i) {
        Json outer = Json::array({0, 1});
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    ASSERT_LT(deep.dump().size(), 4096u);
    EXPECT_EQ(ask({{"command", "save_global_layout"}, {"data", deep}}),
              (Json{{"type", "sync_status"}, {"success", false}}));
    EXPECT_TRUE(
        log.contains("[Error] Failed to save global layout: the layout takes more than "
                     "4096 bytes as a file"));
    EXPECT_EQ(ask({{"command", "load_global_layout"}}),
              (Json{{"type", "global_layout_data"}, {"data", small}}))
        << "the layout saved before is kept";

    // A file grown over the limit by other means is not read.
    test::write_file(outside / "touch_zones.json", "[\"" + std::string(5000, 'x') + "\"]");
    client->send_json({{"command", "load_global_layout"}});
    EXPECT_TRUE(
        test::eventually([&] { return log.contains("[Error] Failed to load global layout: "); }));
    EXPECT_EQ(ask({{"command", "search_datarefs"}, {"query", "airspeed"}}).value_or(Json())["type"],
              "search_results")
        << "no reply came for the load";
}

TEST_F(LayoutCommandsTest, SearchFindsCatalogueNamesByEveryWord) {
    start(false);
    expect_no_reply({{"command", "search_datarefs"}, {"query", ""}});
    expect_no_reply({{"command", "search_datarefs"}});
    const auto found = ask({{"command", "search_datarefs"}, {"query", "GEAR handle"}});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->at("query"), "GEAR handle");
    ASSERT_FALSE(found->at("results").empty());
    for (const Json& name : found->at("results")) {
        const std::string lower = core::to_lower(name.get<std::string>());
        EXPECT_TRUE(lower.find("gear") != std::string::npos &&
                    lower.find("handle") != std::string::npos)
            << name;
    }
    EXPECT_EQ(ask({{"command", "search_datarefs"}, {"query", "   "}})->at("results").size(), 501u);
    expect_no_reply({{"command", "search_datarefs"}, {"query", 5}});
    EXPECT_TRUE(log.contains("Error processing command: "));
}

TEST_F(LayoutCommandsTest, AnnouncedWindowsCarryTheStoredPanelType) {
    start(true);
    runner->service->components().display_streams().handle_windows_found({{1, "PFD"}},
                                                                         "Seeded_A320", "ready");
    const auto windows =
        client->wait_for([](const Json& m) { return m.value("type", "") == "xtexture_windows"; });
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->at("aircraft_type"), "airbus");
    EXPECT_TRUE(log.contains("[DEBUG] Resolved Aircraft Type (DB): airbus"));
}

}  // namespace
}  // namespace panelora::service
