/*
 * Checks how version texts and the plugin catalogue are parsed, and how PluginManager picks one
 * version out of add-on files, its JSON tracking file and remote sources. The parser tests are
 * tables of input and expected result. The remaining tests share a fixture that serves the remote
 * files from a local HTTPS server and keeps the X-Plane folder and the application data in a
 * temporary directory.
 */
#include "addons/plugin_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/https_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace panelora::addons {
namespace {

namespace fs = std::filesystem;
using test::HttpRoute;

TEST(PluginCatalogueTest, ParsesThreeAndFourFieldLines) {
    // Three fields mean the type was left out and becomes "plugin"; blanks and the carriage return
    // are trimmed, and fields after the fourth are ignored. Lines with two fields are dropped, and
    // the later "Scripts" line wins. A "#" marks a comment only as the very first character, so "
    // #Indented" is kept as a name.
    const RepoCatalogue catalogue = parse_plugin_catalogue(
        "# name; type; version; file\n"
        "FlyWithLua; 2.8.12 ;FlyWithLua_2.8.12.zip\r\n"
        "Panelora Bridge;plugin;1.4.0;bridge/PaneloraBridge.zip;extra;fields\n"
        "Scripts;lua;1.0;scripts.zip\n"
        "\n"
        "   \n"
        "TwoFields;1.0\n"
        " #Indented;0.1;indented.zip\n"
        "Scripts;lua;1.1;scripts-1.1.zip\n");
    EXPECT_EQ(catalogue, (RepoCatalogue{
                             {"FlyWithLua", {"plugin", "2.8.12", "FlyWithLua_2.8.12.zip"}},
                             {"Panelora Bridge", {"plugin", "1.4.0", "bridge/PaneloraBridge.zip"}},
                             {"Scripts", {"lua", "1.1", "scripts-1.1.zip"}},
                             {"#Indented", {"plugin", "0.1", "indented.zip"}},
                         }));
}

TEST(PluginCatalogueTest, VersionTextsOfTheAddOns) {
    // The key has to start the line in exactly this case, so " version" and "Version" find
    // nothing. The first match wins and only its second field counts: "version| 78.9 |beta|extra"
    // gives 78.9, not the later 1.0.
    const struct {
        const char* text;
        std::optional<std::string> version;
    } configs[] = {
        {"name|SGES\nversion|78.8\nmodule|x", "78.8"},
        {"version| 78.9 |beta|extra\nversion|1.0", "78.9"},
        {"name|SGES\n version|1.0\nVersion|2.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : configs) {
        EXPECT_EQ(sges_config_version(c.text), c.version) << c.text;
    }

    // A dotted number is taken out of the surrounding words and loses its "v". Without one, as in
    // "2025-01" or "Version 3", the whole trimmed text is the version.
    const struct {
        const char* text;
        const char* version;
    } simload[] = {
        {"V1.4.2\n", "1.4.2"},
        {"SimLoad Manager v1.4.2 (2025)", "1.4.2"},
        {"  2025-01  \n", "2025-01"},
        {"Version 3", "Version 3"},
    };
    for (const auto& c : simload) {
        EXPECT_EQ(simload_version(c.text), c.version) << c.text;
    }

    // Only the last line counts. One final newline does not start another line, but two leave an
    // empty last line, and then the 2.8.12 above it is not found. A number needs a dot: in "Build
    // 7 of 2.8.1" the 7 is passed over.
    const struct {
        const char* text;
        std::optional<std::string> version;
    } changelogs[] = {
        {"Older notes 1.0.0\nVersion 2.8.12 released", "2.8.12"},
        {"notes\n  v2.9.1 - fixes  \n", "2.9.1"},
        {"Version 2.8.12 released\n\n", std::nullopt},
        {"Build 7 of 2.8.1", "2.8.1"},
        {"no number here", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : changelogs) {
        EXPECT_EQ(changelog_version(c.text), c.version) << c.text;
    }
}

class PluginManagerTest : public ::testing::Test {
  protected:
    PluginManagerTest() {
        // The client must trust the test authority, or each HTTPS request to the local server
        // would fail.
        config.CA_BUNDLE = ca.bundle_path().string();
        config.deployment.PLUGINS_REPO_RAW_URL = server.url("/repo/main");
    }

    fs::path plugin_file(const std::string& relative) const {
        return xplane / "Resources/plugins" / relative;
    }

    // Declaration order matters: the X-Plane path is built from the temporary directory and the
    // server from the authority.
    test::TempDir dir;
    fs::path xplane = dir / "X-Plane 12";
    test::TestCertificateAuthority ca;
    test::HttpsTestServer server{ca};
    core::Config config;
};

TEST_F(PluginManagerTest, LocalVersionsComeFromTheAddOnFilesThenTheTrackingFile) {
    PluginManager manager(config, dir / "appdata");
    EXPECT_EQ(manager.get_local_version("SGES"), std::nullopt) << "no tracking file yet";
    manager.set_installed_version("SGES", "78.8");
    manager.set_installed_version("PaneloraBridge", "0.9");
    manager.set_installed_version("FlyWithLua", "2.7.0");
    // The name is given as UTF-8 bytes and has to appear as an ASCII escape in the file.
    manager.set_installed_version("Caf\xC3\xA9", "1");
    // The exact text fixes the indent of four spaces, the order of insertion and the absence of a
    // final newline.
    EXPECT_EQ(test::read_file(manager.json_path()),
              "{\n"
              "    \"SGES\": {\n        \"version\": \"78.8\"\n    },\n"
              "    \"PaneloraBridge\": {\n        \"version\": \"0.9\"\n    },\n"
              "    \"FlyWithLua\": {\n        \"version\": \"2.7.0\"\n    },\n"
              "    \"Caf\\u00e9\": {\n        \"version\": \"1\"\n    }\n"
              "}");

    test::write_file(plugin_file("PaneloraBridge/version.txt"), "  1.4.0\n");
    test::write_file(plugin_file("FlyWithLua/Documentation/ChangeLog.txt"),
                     "old\nVersion 2.8.12 released");
    // A second manager on the same folder knows the versions only through the file the first one
    // wrote.
    const PluginManager reloaded(config, dir / "appdata");
    EXPECT_EQ(reloaded.get_local_version("PaneloraBridge", xplane), "1.4.0");
    EXPECT_EQ(reloaded.get_local_version("PaneloraBridge"), "0.9")
        << "without a folder only the table answers";
    EXPECT_EQ(reloaded.get_local_version("FlyWithLua", xplane), "2.8.12");
    EXPECT_EQ(reloaded.get_local_version("SGES", xplane), "78.8");

    // The blank last line hides the version in the change log, so the answer falls back to the
    // recorded 2.7.0.
    test::write_file(plugin_file("FlyWithLua/Documentation/ChangeLog.txt"),
                     "Version 2.8.12 released\n\n");
    EXPECT_EQ(reloaded.get_local_version("FlyWithLua", xplane), "2.7.0");
}

TEST_F(PluginManagerTest, DamagedTrackingFileStartsEmptyAndIsRewritten) {
    test::write_file(dir / "appdata" / PLUGINS_JSON_FILE, "{not json");
    PluginManager manager(config, dir / "appdata");
    EXPECT_EQ(manager.get_local_version("SGES"), std::nullopt);
    manager.set_installed_version("SGES", "1.0");
    EXPECT_EQ(Json::parse(test::read_file(manager.json_path())),
              (Json{{"SGES", {{"version", "1.0"}}}}));
}

TEST_F(PluginManagerTest, RemoteVersionsAndDownloadLocations) {
    server.route(
        "/repo/main/plugin.txt",
        HttpRoute::reply(
            200, "FlyWithLua;2.8.12;fwl.zip\nPanelora Bridge;plugin;1.4.0;pb/bridge.zip\n"));
    server.route("/sges/skunkcrafts_updater.cfg",
                 HttpRoute::reply(200, "module|x\nversion|78.8|ignored\n"));
    server.route("/slm/version.txt", HttpRoute::reply(200, "v1.4.2\n"));
    // The doubled "v" shows that more than one leading letter is stripped from the tag.
    server.route("/fwl/latest",
                 HttpRoute::reply(200, R"({"tag_name": "vv2.9.0"})").of_type("application/json"));
    const PluginManager manager(config, dir / "appdata");

    EXPECT_EQ(manager.get_remote_version("PaneloraBridge"), "1.4.0");
    EXPECT_EQ(manager.get_remote_version("FlyWithLua"), "2.8.12");
    // With a release address the tag is used instead of the catalogue's 2.8.12.
    EXPECT_EQ(manager.get_remote_version("FlyWithLua", server.url("/fwl/latest")), "2.9.0");
    EXPECT_EQ(manager.get_remote_version("SGES", {}, server.url("/sges/skunkcrafts_updater.cfg")),
              "78.8");
    // The catalogue does not list SGES, so without a config address there is no source to ask.
    EXPECT_EQ(manager.get_remote_version("SGES"), std::nullopt);
    EXPECT_EQ(manager.get_remote_version("SimloadMgr", {}, {}, server.url("/slm/version.txt")),
              "1.4.2");
    EXPECT_EQ(manager.get_download_url("PaneloraBridge"), server.url("/repo/main/pb/bridge.zip"));
    EXPECT_EQ(manager.get_download_url("SGES"), std::nullopt);
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.headers.at("user-agent"), "PaneloraServer") << request.target;
    }

    test::CapturedLog log;
    EXPECT_EQ(manager.get_remote_version("SGES", {}, server.url("/sges/missing.cfg")),
              std::nullopt);
    EXPECT_TRUE(log.contains("Error checking remote version for SGES: HTTP status 404"));
    // The version text is valid for another add-on but is not a JSON release. The failure gives no
    // version, even though the catalogue could have answered.
    EXPECT_EQ(manager.get_remote_version("FlyWithLua", server.url("/slm/version.txt")),
              std::nullopt)
        << "not JSON";
    EXPECT_TRUE(log.contains("Error checking remote version for FlyWithLua: "));

    // The manager refers to the fixture's config, so clearing the address affects the one already
    // built.
    config.deployment.PLUGINS_REPO_RAW_URL.clear();
    EXPECT_TRUE(manager.fetch_repo_versions().empty());
    EXPECT_TRUE(log.contains("Failed to fetch repo versions: PLUGINS_REPO_RAW_URL is not set"));
}

}  // namespace
}  // namespace panelora::addons
