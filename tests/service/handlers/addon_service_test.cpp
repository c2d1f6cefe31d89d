// Add-on management as clients see it: the add-on status broadcast and the Skunkcrafts
// commands over a real WebSocket connection, against a local HTTPS server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/handlers/addon_operations.hpp"
#include "support/https_server.hpp"
#include "support/log_capture.hpp"
#include "support/service_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/ws_client.hpp"

namespace panelora::service {
namespace {

namespace fs = std::filesystem;
using test::HttpRoute;

bool of_type(const Json& message, const char* type) {
    return message.is_object() && message.value("type", "") == type;
}

TEST(AddonServiceTest, StatusAndSkunkcraftsUpdateReachTheClients) {
    test::TestCertificateAuthority ca;
    test::HttpsTestServer server(ca);
    test::TempDir xplane;
    const fs::path addon = xplane / "Resources/plugins/Updater";
    test::write_file(addon / "skunkcrafts_updater.cfg",
                     "name|Updater\nmodule|" + server.url("/up/") + "\nversion|1.0\n");
    server.route("/up/skunkcrafts_updater.cfg",
                 HttpRoute::reply(200, "module|" + server.url("/up/") + "\nversion|1.1\n"));
    server.route("/up/skunkcrafts_updater_sizeslist.txt",
                 HttpRoute::reply(200, "data/new.txt|4\n"));
    server.route("/up/data/new.txt", HttpRoute::reply(200, "data"));

    core::Config config = test::loopback_config();
    config.XPLANE_PATH_OVERRIDE = xplane.path().string();
    config.CA_BUNDLE = ca.bundle_path().string();
    config.PREREQ_STATUS_INTERVAL_SECONDS = 0.2;
    config.SUBSCRIPTION_REFRESH_SECONDS = 0.1;
    test::ServiceRunner runner(config);
    test::CapturedLog log;
    runner.start();
    test::WsTestClient client(runner.ws_port());

    const auto status = client.wait_for([](const Json& m) { return of_type(m, "prereq_status"); });
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["data"]["PaneloraBridge"]["installed"], false);
    EXPECT_EQ((*status)["data"]["SGES"]["disabled"], true);

    client.send_json({{"command", "install_prereqs"}});
    EXPECT_TRUE(test::eventually(
        [&] { return log.contains("Chain failed at PaneloraBridge: No URL for PaneloraBridge"); }));

    client.send_json({{"command", "skunk_refresh"}});
    const auto before = client.wait_for([](const Json& m) { return of_type(m, "skunk_status"); });
    ASSERT_TRUE(before);
    ASSERT_EQ((*before)["data"].size(), 1u);
    const Json item = (*before)["data"][0];
    EXPECT_EQ(item["name"], "Updater");
    EXPECT_EQ(item["category"], "Plugin");
    EXPECT_EQ(item["local_version"], "1.0");
    EXPECT_EQ(item["has_update"], true);
    EXPECT_EQ(item["remote_version"], "1.1");
    EXPECT_EQ(item["dl_url"], server.url("/up/"));
    // The scan's own chatter is for debug mode only.
    EXPECT_FALSE(log.contains("DEBUG SC: Refreshing Skunkcrafts"));
    EXPECT_FALSE(log.contains("DEBUG SC: Updater -> Update: True"));
    EXPECT_FALSE(log.contains("DEBUG SC: Refresh done"));

    // Files are never replaced under a running simulator.
    runner.probes.xplane = true;
    client.send_json({{"command", "skunk_update"}, {"id", item["id"]}});
    EXPECT_TRUE(test::eventually(
        [&] { return log.contains("Skunkcrafts: X-Plane is running. Please close it first."); }));
    EXPECT_FALSE(fs::exists(addon / "data/new.txt"));
    runner.probes.xplane = false;

    client.send_json({{"command", "skunk_update"}, {"id", "skunk_unknown"}});
    client.send_json({{"command", "skunk_update"}, {"id", item["id"]}});
    const auto after = client.wait_for([](const Json& m) { return of_type(m, "skunk_status"); });
    ASSERT_TRUE(after);
    EXPECT_EQ(test::read_file(addon / "data/new.txt"), "data");
    const Json updated = (*after)["data"][0];
    EXPECT_EQ(updated["id"], item["id"]);
    EXPECT_EQ(updated["local_version"], "1.1");
    EXPECT_EQ(updated["has_update"], false);
    EXPECT_EQ(updated["needs_repair"], false);
    EXPECT_TRUE(log.contains("Skunkcrafts: Update complete."));
    EXPECT_TRUE(log.contains("DEBUG SC: Update requested for unknown ID skunk_unknown"));
    EXPECT_TRUE(log.contains("DEBUG SC: Update Success for Updater"));
}

}  // namespace
}  // namespace panelora::service
