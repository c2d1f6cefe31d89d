#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "addons/skunkcrafts_config.hpp"
#include "core/configuration/config.hpp"
#include "core/formats/json.hpp"
#include "core/net/http_client.hpp"

namespace panelora::addons {

// One add-on folder that carries an updater configuration.
struct SkunkItem {
    std::string id;  // "skunk_<folder>_<hash of the full path>", stable within one run
    std::string name;
    std::string local_version;
    std::filesystem::path path;
    bool is_beta = false;
    bool has_beta = false;
    std::string category;  // "Plugin", "Aircraft", "Scenery" or "Unknown"
    SkunkConfig cfg_data;  // the merged configuration of the active channel

    // The record as clients get it: id, name, local_version, path, is_beta, has_beta, category,
    // cfg_data.
    Json to_json() const;
};

struct SkunkItems {
    std::vector<SkunkItem> plugins;
    std::vector<SkunkItem> aircraft;
    std::vector<SkunkItem> scenery;
};

struct UpdateCheck {
    bool has_update = false;
    std::optional<std::string> remote_version;
    std::optional<std::string> dl_url;  // the base location to update from
    bool needs_repair = false;
};

// The "module" location as a folder: ending in "/", a configuration file name cut off.
std::string normalise_module_base(std::string_view module);

// A path from a remote list or an archive relative to the add-on folder ("\" or "/" separated,
// "." and ".." resolved); absent when it is absolute or leaves the folder.
std::optional<std::filesystem::path> contained_relative_path(std::string_view path);

// One entry of the remote sizes list ("path|size"), -1 for "only has to be present".
struct ListedFile {
    std::filesystem::path relative;
    long long size = -1;
};

// The sizes list's entries that stay inside the add-on folder. A size that is no whole number
// throws std::invalid_argument before anything is used.
std::vector<ListedFile> parse_sizes_list(std::string_view text);

// Protected paths of a once-list: every non-empty line (comment lines too) that stays inside.
std::set<std::filesystem::path> parse_once_list(std::string_view text);

// `path` percent-encoded for a URL, "/" kept.
std::string percent_encode_path(std::string_view path);

struct GithubArchive {
    std::string url;      // the branch's ZIP archive on the web host
    std::string subpath;  // the add-on's folder inside the repository, "" for its root
};
// The archive behind a base location on the code-hosting web host or its raw-file host; absent
// for any other location (and when a host name is not configured).
std::optional<GithubArchive> github_archive_location(std::string_view base,
                                                     std::string_view web_host,
                                                     std::string_view raw_host);

// Finds add-ons that use the Skunkcrafts updater in an X-Plane folder, checks their remote folder
// for a newer version or missing and damaged files, switches their channel and brings their
// files up to date. No file is ever written outside the add-on's folder.
//
// Threads: stateless apart from its HTTP clients, which are immutable; every operation blocks on
// disk and network and may run on any worker thread, several at once.
class SkunkcraftsManager {
  public:
    explicit SkunkcraftsManager(const core::Config& config);

    // The same manager, its downloads ended by `stop` (the token of the worker task using it).
    SkunkcraftsManager with_stop(const std::stop_token& stop) const;

    SkunkItems find_all_skunk_items(const std::optional<std::filesystem::path>& xplane_path) const;
    std::optional<SkunkItem> _process_plugin_folder(const std::filesystem::path& item_path,
                                                    const std::string& category = "Unknown") const;
    UpdateCheck check_for_update(const SkunkItem& plugin) const;
    // Always true; a file that cannot be rewritten is left as it was and logged.
    bool toggle_beta(const std::filesystem::path& plugin_path, bool enable_beta) const;
    bool update_plugin(const SkunkItem& plugin, const std::optional<std::string>& dl_url) const;

  private:
    std::vector<SkunkItem> _scan_dir(const std::filesystem::path& search_dir, bool recursive) const;
    bool _check_integrity(const SkunkItem& plugin, const std::string& base) const;
    std::optional<std::string> _fetch_text(const std::string& url, bool silent_404) const;
    bool _download_file(const std::string& url, const std::filesystem::path& dest_path) const;
    bool _try_github_archive_update(const SkunkItem& plugin, const std::string& base) const;

    core::HttpClient _config_http;
    core::HttpClient _list_http;
    core::HttpClient _file_http;
    core::HttpClient _archive_http;
    std::string _web_host;
    std::string _raw_host;
};

}  // namespace panelora::addons
