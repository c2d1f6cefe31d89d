/*
 * Prepares a local server and an X-Plane folder so that add-on versions can be compared without
 * the real download sites. The constructor first redirects the configured addresses to the server,
 * then defines its replies, and finally writes installed add-ons whose version files are older
 * than, or equal to, what the server offers.
 */
#include "addon_fakes.hpp"

#include <chrono>
#include <string>

#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace panelora::shots {

using test::HttpRoute;
using test::TestZipMember;
using test::write_file;

AddonFakes::AddonFakes(core::Config& config, const std::filesystem::path& xplane) {
    config.CA_BUNDLE = _ca.bundle_path().string();
    auto& deployment = config.deployment;
    deployment.PLUGINS_REPO_RAW_URL = _server.url("/repo");
    deployment.SGES_ZIP_URL = _server.url("/sges/main.zip");
    deployment.SGES_CONFIG_URL = _server.url("/sges/skunkcrafts_updater.cfg");
    deployment.SIMLOAD_MANAGER_ZIP_URL = _server.url("/slm/main.zip");
    deployment.SIMLOAD_MANAGER_VERSION_URL = _server.url("/slm/version.txt");
    deployment.UPDATE_JSON_URL = _server.url("/version-linux.json");
    deployment.DOWNLOAD_URL = _server.url("/download/Panelora_Server_linux.zip");

    // Against the files written below, the bridge is behind with 1.3.0 installed and 1.4.0
    // offered, while FlyWithLua matches at 2.8.12.
    _server.route("/repo/plugin.txt", HttpRoute::reply(200,
                                                       "Panelora Bridge;plugin;1.4.0;bridge.zip\n"
                                                       "FlyWithLua;plugin;2.8.12;fwl.zip\n"));
    _server.route("/sges/skunkcrafts_updater.cfg", HttpRoute::reply(200, "version|78.8\n"));
    _server.route("/slm/version.txt", HttpRoute::reply(200, "V1.4.2"));
    _server.route("/version-linux.json", HttpRoute::reply(404));
    // The 4 MiB of filler cannot be compressed, so the archive keeps about that size and its
    // download has a measurable length.
    const std::string sges = test::zip_bytes(
        {TestZipMember::file("sges-main/Scripts/Simple_Ground_Equipment_and_Services.lua"),
         TestZipMember::file("sges-main/Resources/sounds.bin",
                             test::incompressible_bytes(4 * 1024 * 1024))});
    // The reply stops for three seconds after two fifths of the bytes, about 1.6 MiB, which holds
    // the download at a partial state. Multiplying before dividing matters, as 2 / 5 alone would
    // be zero in integers.
    _server.route("/sges/main.zip", HttpRoute::reply(200, sges).pausing_after(
                                        sges.size() * 2 / 5, std::chrono::seconds(3)));

    const auto plugins = xplane / "Resources" / "plugins";
    write_file(plugins / "PaneloraBridge" / "version.txt", "1.3.0\n");
    write_file(plugins / "FlyWithLua" / "Documentation" / "ChangeLog.txt",
               "Version 2.8.12 released\n");
    write_file(plugins / "FlyWithLua" / "Scripts" / "SimloadManager.lua", "");

    write_file(plugins / "Ground Traffic" / "skunkcrafts_updater.cfg",
               "module|" + _server.url("/traffic/") + "\nversion|2.3\nname|Ground Traffic\n");
    // A second, disabled configuration with a beta version lies beside the regular one, which has
    // 2.3 installed and 2.4 on the server.
    write_file(plugins / "Ground Traffic" / "skunkcrafts_updater_beta.cfg",
               "module|" + _server.url("/traffic/") + "\nversion|2.4b1\ndisabled|true\n");
    _server.route("/traffic/skunkcrafts_updater.cfg", HttpRoute::reply(200, "version|2.4\n"));
    // Installed and offered versions are equal here, giving a case with nothing to update.
    write_file(xplane / "Aircraft" / "Bush Plane" / "skunkcrafts_updater.cfg",
               "module|" + _server.url("/bush/") + "\nversion|1.2.0\nname|Bush Plane\n");
    _server.route("/bush/skunkcrafts_updater.cfg", HttpRoute::reply(200, "version|1.2.0\n"));
}

}  // namespace panelora::shots
