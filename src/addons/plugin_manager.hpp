#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/configuration/config.hpp"
#include "core/formats/json.hpp"
#include "core/net/http_client.hpp"

namespace panelora::addons {

// The keys that name the required add-ons throughout add-on management.
inline constexpr std::string_view PANELORA_BRIDGE = "PaneloraBridge";
inline constexpr std::string_view FLYWITHLUA = "FlyWithLua";
inline constexpr std::string_view SGES = "SGES";
inline constexpr std::string_view SIMLOAD_MGR = "SimloadMgr";
// The companion plugin's entry in the repository catalogue (with a blank, unlike its key).
inline constexpr std::string_view PANELORA_BRIDGE_ENTRY = "Panelora Bridge";

inline constexpr std::string_view PLUGINS_JSON_FILE = "installed_plugins.json";

// One line of the repository catalogue "plugin.txt".
struct RepoEntry {
    std::string type = "plugin";  // "plugin" or "lua"
    std::string version;
    std::string file;  // relative to the repository root
    bool operator==(const RepoEntry&) const = default;
};
using RepoCatalogue = std::map<std::string, RepoEntry>;

// "name; type; version; file" or "name; version; file" per line; blank lines, lines starting
// with "#" and lines of fewer than three fields are skipped; a later name replaces an earlier one.
RepoCatalogue parse_plugin_catalogue(std::string_view text);

// The catalogue name of a key ("Panelora Bridge" for the companion plugin).
std::string catalogue_name(std::string_view key);

// "version" of the first line that starts with "version|" in an updater configuration.
std::optional<std::string> sges_config_version(std::string_view config_text);
// The digits after the first "V"/"v" in a version file, else the whole trimmed text.
std::string simload_version(std::string_view version_text);
// The version in the last line of FlyWithLua's change log ("Version 2.8.12 released" -> 2.8.12).
std::optional<std::string> changelog_version(std::string_view changelog);

// Installed and available versions of the required add-ons, where the maker's repository keeps
// them, and the tracking file of the versions this application installed.
//
// Threads: called from the UI thread, worker threads and the service thread. The tracking table
// and its file are guarded by one lock; everything else reads the disk and network afresh.
class PluginManager {
  public:
    // `app_data_dir` empty: the per-user application data folder.
    explicit PluginManager(const core::Config& config, std::filesystem::path app_data_dir = {});

    const std::filesystem::path& json_path() const { return _json_path; }

    // The catalogue at "{PLUGINS_REPO_RAW_URL}/plugin.txt"; empty on any failure.
    RepoCatalogue fetch_repo_versions() const;
    // "{PLUGINS_REPO_RAW_URL}/{file}".
    std::string repo_file_url(const std::string& file) const;

    std::optional<std::string> get_local_version(
        std::string_view key,
        const std::optional<std::filesystem::path>& xp_path = std::nullopt) const;
    void set_installed_version(const std::string& key, const std::string& version);
    std::optional<std::string> get_remote_version(std::string_view key,
                                                  const std::string& api_url = {},
                                                  const std::string& config_url = {},
                                                  const std::string& raw_url = {}) const;
    std::optional<std::string> get_download_url(std::string_view key) const;

  private:
    // The body of a 2xx answer; throws with the failure's text otherwise.
    std::string _fetch_text(const std::string& url) const;

    const core::Config& _config;
    core::HttpClient _http;
    std::filesystem::path _app_data_dir;
    std::filesystem::path _json_path;
    mutable std::mutex _mutex;
    Json plugins;  // guarded by _mutex
};

}  // namespace panelora::addons
