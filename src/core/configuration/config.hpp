#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/runtime/version.hpp"

namespace panelora::core {

// Values an installation supplies through its deployment file. Every one is empty by default:
// a feature whose value is missing says so once in the log and stays idle. Nothing here is ever
// written into the code.
struct Deployment {
    std::string UPDATE_JSON_URL;
    std::string DOWNLOAD_URL;
    std::string AIRCRAFT_REPO_URL;
    std::string PLUGINS_REPO_RAW_URL;
    std::string SGES_ZIP_URL;
    std::string SGES_CONFIG_URL;
    std::string SIMLOAD_MANAGER_ZIP_URL;
    std::string SIMLOAD_MANAGER_VERSION_URL;
    std::string FTP_HOST;
    std::string FTP_USER;
    std::string FTP_PASS;
    std::string FTP_DIRECTORY;
    std::string WEBSITE_URL;
    std::string GITHUB_WEB_HOST;
    std::string GITHUB_RAW_HOST;
    std::string XOR_KEY;
    std::string MEASUREMENT_ID;
    std::string API_SECRET;
    std::string REPO_EXPORT_DIR;
    std::string AdminMachineId;
};

// The server's fixed configuration. Defaults are the production values; tests build their own
// instance with ephemeral loopback ports so that suites can run side by side.
struct Config {
    std::string XPLANE_IP = "127.0.0.1";
    std::uint16_t XPLANE_PORT = 49000;
    std::uint16_t MY_PORT = 49005;
    std::uint16_t WS_PORT = 8080;
    std::uint16_t DISCOVERY_BROADCAST_PORT = 49002;
    double BROADCAST_INTERVAL_SECONDS = 5.0;
    std::string APP_NAME = "PaneloraServer";
    std::string VERSION{APP_VERSION};
    int TEXTURE_BROADCAST_FPS = 60;
    std::uint16_t UDP_TEXTURE_PORT = 49007;
    int UDP_CHUNK_MAX_PAYLOAD = 1394;
    int UDP_CHUNK_HEADER_SIZE = 6;
    std::string REG_PATH = "Software\\PaneloraServer";
    std::string AUTOSTART_REG_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    std::string XCRAFTS_LOG_FILENAME = "Log_X-Crafts_fplan.txt";

    // The companion plugin's texture service and the single-instance lock port.
    std::uint16_t PLUGIN_TEXTURE_PORT = 49020;
    std::uint16_t SINGLE_INSTANCE_PORT = 45678;
    // Periods of the service's tasks, in seconds; tests shorten them.
    double STATUS_INTERVAL_SECONDS = 2.0;
    // Least time between two telemetry broadcasts (about 30 a second).
    double TELEMETRY_THROTTLE_SECONDS = 0.033;
    // Subscriptions are sent again when X-Plane has not replied for this long, and not more often.
    double SUBSCRIPTION_REFRESH_SECONDS = 5.0;
    double SUBSCRIPTION_POLL_SECONDS = 0.1;
    double PREREQ_STATUS_INTERVAL_SECONDS = 5.0;
    double WEBFMC_PROBE_INTERVAL_SECONDS = 10.0;
    double WEBFMC_CONNECT_TIMEOUT_SECONDS = 0.5;
    // Grace period before the texture link stops once nobody watches a display any more.
    double RECEIVER_STOP_GRACE_SECONDS = 2.0;
    // The texture link's pause after a failed or lost connection while X-Plane runs, and between
    // its checks while X-Plane does not run.
    double PLUGIN_RECONNECT_SECONDS = 2.0;
    double PLUGIN_POLL_SECONDS = 5.0;
    // Pause after asking FlyWithLua to reload its scripts, before the SimBrief import.
    double SLM_RELOAD_PAUSE_SECONDS = 1.0;
    // The MSFS task: between polls while connected, between connection attempts while MSFS runs
    // but does not answer, and between checks while it does not run.
    double MSFS_POLL_SECONDS = 0.1;
    double MSFS_RETRY_SECONDS = 5.0;
    double MSFS_IDLE_SECONDS = 2.0;
    // Panel auto-segmentation: time the plugin gets to write its snapshot, and the pause between
    // stopping the texture link and asking the plugin to reload its panel definition.
    double AUTOSCAN_SNAPSHOT_WAIT_SECONDS = 2.0;
    double AUTOSCAN_RELOAD_PAUSE_SECONDS = 0.5;
    // The repository sync runs this long after the service started.
    double REPO_SYNC_DELAY_SECONDS = 5.0;
    // While another program holds WS_PORT, the WebSocket server tries to listen again this often.
    double WS_LISTEN_RETRY_SECONDS = 5.0;
    // The clients' shared touch layout (empty: "touch_zones.json" beside the executable, or in
    // the application data folder when the executable's folder cannot be written) and the
    // folder layouts are exported to (empty: "Panelora_Exports" on the user's desktop).
    std::string GLOBAL_LAYOUT_FILE;
    std::string LAYOUT_EXPORT_DIR;
    // The touch layout as its file is written (indented by 2 per level): a save over this is
    // refused and a larger file is not read. Every line is indented by its depth, so a message of
    // small values nested 60 levels deep would write a file some 60 times its size. The largest
    // message a client may send: what fits here comes back in one reply.
    std::size_t MAX_GLOBAL_LAYOUT_BYTES = 16 * 1024 * 1024;
    // WebFMC's port on the X-Plane machine.
    std::uint16_t WEBFMC_PORT = 9090;
    // Where the WebSocket server listens: every IPv4 interface. Tests keep it on loopback.
    std::string WS_BIND_ADDRESS = "0.0.0.0";
    // Web pages of other sites that may open a WebSocket to the server, beyond its own page:
    // origins as browsers send them ("https://panel.example:8443"), separated by commas or
    // blanks. Empty: none.
    std::string WS_ALLOWED_ORIGINS;
    // The folder of the add-on tracking file (empty: the per-user application data folder).
    std::string APP_DATA_DIR;
    // The X-Plane folder given on the command line for this run (empty: none).
    std::string XPLANE_PATH_OVERRIDE;

    // Operational additions, each overridable from the deployment file. Local runs and tests
    // point the discovery broadcast at a loopback address.
    std::string DISCOVERY_ADDRESS = "255.255.255.255";
    std::string ANALYTICS_ENDPOINT = "https://www.google-analytics.com/mp/collect";
    // Empty: verify TLS peers against the system's CA bundle.
    std::string CA_BUNDLE;

    Deployment deployment;
};

// The folder of the add-on tracking file and the user's other data: APP_DATA_DIR, or the per-user
// application data folder when it is empty.
std::filesystem::path app_data_dir(const Config& config);

// Where the deployment file is looked for, in order: the explicit path (--config), the
// PANELORA_CONFIG environment variable, then "deployment.json" beside the executable (the build
// tree), then in the installation's configuration folder (/etc/panelora-server for a program in
// /usr/bin; see installed_config_dir). The last two count only when the file exists.
std::optional<std::filesystem::path> find_deployment_file(
    const std::optional<std::filesystem::path>& explicit_path,
    const std::filesystem::path& executable_dir);

// The same for the running executable.
std::optional<std::filesystem::path> find_deployment_file(
    const std::optional<std::filesystem::path>& explicit_path);

// Reads the deployment file into `config`. Members that are missing keep their defaults; a
// member of the wrong type or an unreadable file is reported in the log and skipped. Returns
// false when the file could not be used at all.
bool load_deployment_file(const std::filesystem::path& file, Config& config);

}  // namespace panelora::core
