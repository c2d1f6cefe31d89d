/*
 * Finds add-ons with Skunkcrafts configuration files in an X-Plane folder, asks their server for
 * the current version and brings their files up to date. A scan yields items; check_for_update
 * turns an item into a verdict with a base address, and update_plugin takes an item and such an
 * address and fetches what is missing or has another size. When the sizes list cannot be had, a
 * GitHub archive of the same repository is tried instead. Paths read from lists and archives go
 * through contained_relative_path before they are joined to the add-on's folder.
 */
#include "addons/skunkcrafts.hpp"

#include <cctype>
#include <charconv>
#include <functional>
#include <set>
#include <stdexcept>

#include "core/formats/text.hpp"
#include "core/formats/utf8.hpp"
#include "core/formats/version_compare.hpp"
#include "core/formats/zip_archive.hpp"
#include "core/platform/files.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::addons {

namespace fs = std::filesystem;

namespace {

constexpr long HTTP_OK = 200;
constexpr long HTTP_NOT_FOUND = 404;

// One limit serves both for connecting and for the request as a whole; each kind of transfer gets
// a client of its own.
core::HttpClient updater_client(const core::Config& config, std::chrono::seconds limit,
                                std::uint64_t max_bytes) {
    core::HttpOptions options = core::http_options_from(config);
    options.user_agent = "Panelora-Server/Updater";
    options.connect_timeout = limit;
    options.total_timeout = limit;
    options.max_body_bytes = max_bytes;
    return core::HttpClient(std::move(options));
}

// Does not follow links, so a link whose target is gone still counts as present, where fs::exists
// on the path would say no. A failed query counts as absent.
bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// A cheap test that spares the scan from parsing in folders without either file. Errors count as
// "not there".
bool has_config_file(const fs::path& folder) {
    std::error_code error;
    return fs::exists(folder / STABLE_CFG, error) || fs::exists(folder / BETA_CFG, error);
}

// A missing file and a missing key both give an empty text, which the caller takes as "no flag",
// neither true nor false.
std::string lower_value(const std::optional<SkunkConfig>& config, const std::string& key) {
    if (!config) {
        return {};
    }
    return core::to_lower(cfg_value(*config, key).value_or(""));
}

// A key that is there with an empty value is treated like a missing one.
std::string non_empty_or(const SkunkConfig& config, const std::string& key,
                         const std::string& fallback) {
    const auto value = cfg_value(config, key);
    return value && !value->empty() ? *value : fallback;
}

// A size of the sizes list: a whole number, -1 for "only has to be present".
long long parse_size(std::string_view text) {
    text = core::trim(text);
    // from_chars accepts a minus sign but no plus, so a leading plus is taken off first.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    long long size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    // The whole text has to be the number: "12kb" stops at the "k" and throws. The exception
    // passes through parse_sizes_list, so one bad size ends the update check or the sync that was
    // reading the list.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw std::invalid_argument("invalid size '" + std::string(text) + "'");
    }
    return size;
}

// Whether the local file differs from what the list says.
bool needs_fetch(const fs::path& local, long long size) {
    std::error_code error;
    if (!fs::exists(local, error)) {
        return true;
    }
    // With -1 being there is enough, so the size is not looked at.
    if (size == -1) {
        return false;
    }
    // The size alone decides, no content is compared. When it cannot be read, the error makes the
    // file count as different.
    const auto actual = fs::file_size(local, error);
    return error || static_cast<long long>(actual) != size;
}

// Empty parts are dropped: "/a//b/" gives "a" and "b", so callers need not care about doubled or
// outer slashes.
std::vector<std::string> url_parts(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        if (const auto part = path.substr(0, slash); !part.empty()) {
            parts.emplace_back(part);
        }
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return parts;
}

// With {"a", "b", "c"} and 1 this gives "b/c"; a start at or beyond the end gives an empty text.
std::string joined(const std::vector<std::string>& parts, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < parts.size(); ++i) {
        text += (i > from ? "/" : "") + parts[i];
    }
    return text;
}

}  // namespace

Json SkunkItem::to_json() const {
    Json config = Json::object();
    for (const auto& [key, value] : cfg_data) {
        config[key] = value;
    }
    return Json{{"id", id},
                {"name", name},
                {"local_version", local_version},
                {"path", path.string()},
                {"is_beta", is_beta},
                {"has_beta", has_beta},
                {"category", category},
                {"cfg_data", std::move(config)}};
}

// Makes an address to which file names can be appended directly. "host/x" becomes "host/x/", and
// "host/x/y.cfg" is cut after its last slash to "host/x/". A ".cfg" text without a slash gives an
// empty base, as npos + 1 wraps to 0.
std::string normalise_module_base(std::string_view module) {
    std::string base(module);
    if (base.ends_with('/')) {
        return base;
    }
    if (core::to_lower(base).ends_with(".cfg")) {
        return base.substr(0, base.rfind('/') + 1);
    }
    return base + "/";
}

// A line reads "path|size", and fields after a second bar are ignored: "a/b.txt|120|z" gives
// a/b.txt with 120. Lines without a bar and paths that leave the folder are left out.
std::vector<ListedFile> parse_sizes_list(std::string_view text) {
    std::vector<ListedFile> files;
    for (const std::string_view raw : core::split_lines(text)) {
        const std::string_view line = core::trim(raw);
        const auto bar = line.find('|');
        if (bar == std::string_view::npos) {
            continue;
        }
        const std::string_view rest = line.substr(bar + 1);
        // Parsed before the path is judged, so a bad size throws even on a line whose path would
        // be dropped.
        const long long size = parse_size(rest.substr(0, rest.find('|')));
        if (auto relative = contained_relative_path(core::trim(line.substr(0, bar)))) {
            files.push_back({std::move(*relative), size});
        }
    }
    return files;
}

// The paths get the same normal form as those of the sizes list, so "./a\b" here protects "a/b"
// there. Lines whose path leaves the folder are dropped.
std::set<fs::path> parse_once_list(std::string_view text) {
    std::set<fs::path> paths;
    for (const std::string_view raw : core::split_lines(text)) {
        const std::string_view line = core::trim(raw);
        if (line.empty()) {
            continue;
        }
        if (auto relative = contained_relative_path(line)) {
            paths.insert(std::move(*relative));
        }
    }
    return paths;
}

// Resolves the path by its text alone, without touching the disk, and gives nothing when it would
// leave the folder it is joined to. "a/../b" gives "b", while "../b", "a/../../b" and "/b" give
// nothing, as does "a/..", which names the folder itself.
std::optional<fs::path> contained_relative_path(std::string_view path) {
    std::string text(path);
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    // Tested by hand because std::filesystem sees a drive in "C:" only on Windows; this way such a
    // path is refused on every system.
    const bool drive = text.size() >= 2 && text[1] == ':' &&
                       ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    if (text.empty() || text.front() == '/' || drive) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    for (const std::string& part : url_parts(text)) {
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            // Nothing is left to step back from, so this ".." would climb above the folder.
            if (parts.empty()) {
                return std::nullopt;
            }
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // A first part that reads as a drive ("./c:x") would leave the folder on Windows.
    if (parts.empty() || (parts.front().size() >= 2 && parts.front()[1] == ':' &&
                          std::isalpha(static_cast<unsigned char>(parts.front()[0])) != 0)) {
        return std::nullopt;
    }
    fs::path relative;
    for (const std::string& part : parts) {
        // Further in a colon is a file name's character, unless the system reads the part as a
        // drive of its own: on Windows "a" joined with "c:x" is the drive-relative "c:x".
        if (fs::path(part).has_root_name()) {
            return std::nullopt;
        }
        relative /= part;
    }
    return relative;
}

// Works on bytes, not characters: a space becomes "%20" and a UTF-8 "é" becomes "%C3%A9". Slashes
// stay, as they separate the parts of the address.
std::string percent_encode_path(std::string_view path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : path) {
        // Unsigned, so that the shift below gives 0 to 15 for bytes above 127 too; a negative char
        // would index outside HEX.
        const auto byte = static_cast<unsigned char>(c);
        const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' ||
                          c == '~' || c == '/';
        if (keep) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += HEX[byte >> 4];
            encoded += HEX[byte & 0x0F];
        }
    }
    return encoded;
}

// Works out which repository, branch and folder a base address means. On the web host
// "owner/repo/raw/dev/sub", and on the raw host "owner/repo/dev/sub", give branch "dev" and
// subpath "sub"; both also know the form "owner/repo/refs/heads/dev/sub". Other hosts give
// nothing, and an empty web host turns the lookup off.
std::optional<GithubArchive> github_archive_location(std::string_view base,
                                                     std::string_view web_host,
                                                     std::string_view raw_host) {
    if (web_host.empty()) {
        return std::nullopt;
    }
    const auto scheme = base.find("://");
    std::string_view rest = scheme == std::string_view::npos ? base : base.substr(scheme + 3);
    const auto path_start = rest.find('/');
    const std::string_view host = rest.substr(0, path_start);
    const auto parts = url_parts(path_start == std::string_view::npos ? std::string_view{}
                                                                      : rest.substr(path_start));
    // Owner and repository are the least that names an archive.
    if (parts.size() < 2) {
        return std::nullopt;
    }
    std::string branch = "main";
    // Starting past the last part gives an empty subpath, meaning the whole repository, for
    // addresses that name no branch.
    std::size_t subpath_from = parts.size();
    // The count of five also covers the reads of parts[4] below.
    const bool refs_heads = parts.size() >= 5 && parts[2] == "refs" && parts[3] == "heads";
    if (core::contains(host, web_host)) {
        if (parts.size() >= 4 && parts[2] == "raw") {
            branch = parts[3];
            subpath_from = 4;
        } else if (refs_heads) {
            branch = parts[4];
            subpath_from = 5;
        }
    } else if (!raw_host.empty() && core::contains(host, raw_host)) {
        if (refs_heads) {
            branch = parts[4];
            subpath_from = 5;
        } else if (parts.size() >= 3) {
            branch = parts[2];
            subpath_from = 3;
        }
    } else {
        return std::nullopt;
    }
    const std::string repository =
        "https://" + std::string(web_host) + "/" + parts[0] + "/" + parts[1];
    return GithubArchive{repository + "/archive/refs/heads/" + branch + ".zip",
                         joined(parts, subpath_from)};
}

// The limits follow what is fetched: 5 seconds and 1 MiB for a configuration, 10 seconds and 64
// MiB for a list, 4 GiB for single files and archives. The ull suffix matters, as 4 * 1024 * 1024
// * 1024 is 2^32 and overflows a 32-bit int.
SkunkcraftsManager::SkunkcraftsManager(const core::Config& config)
    : _config_http(updater_client(config, std::chrono::seconds(5), 1024 * 1024)),
      _list_http(updater_client(config, std::chrono::seconds(10), 64 * 1024 * 1024)),
      _file_http(updater_client(config, std::chrono::seconds(15), 4ull * 1024 * 1024 * 1024)),
      _archive_http(updater_client(config, std::chrono::seconds(30), 4ull * 1024 * 1024 * 1024)),
      _web_host(config.deployment.GITHUB_WEB_HOST),
      _raw_host(config.deployment.GITHUB_RAW_HOST) {}

// The token goes into a copy, so this manager's own clients are not tied to it. All four are
// replaced, because an update may use the list, file and archive clients in turn.
SkunkcraftsManager SkunkcraftsManager::with_stop(const std::stop_token& stop) const {
    SkunkcraftsManager stoppable(*this);
    stoppable._config_http = _config_http.with_stop(stop);
    stoppable._list_http = _list_http.with_stop(stop);
    stoppable._file_http = _file_http.with_stop(stop);
    stoppable._archive_http = _archive_http.with_stop(stop);
    return stoppable;
}

// Plugins are looked for one level deep, aircraft and scenery through their whole trees. Without a
// usable X-Plane folder the result is empty rather than an error.
SkunkItems SkunkcraftsManager::find_all_skunk_items(
    const std::optional<fs::path>& xplane_path) const {
    std::error_code error;
    if (!xplane_path || !fs::is_directory(*xplane_path, error)) {
        return {};
    }
    return {_scan_dir(*xplane_path / "Resources" / "plugins", false),
            _scan_dir(*xplane_path / "Aircraft", true),
            _scan_dir(*xplane_path / "Custom Scenery", true)};
}

std::vector<SkunkItem> SkunkcraftsManager::_scan_dir(const fs::path& search_dir,
                                                     bool recursive) const {
    std::vector<SkunkItem> found;
    std::error_code error;
    if (!fs::is_directory(search_dir, error)) {
        return found;
    }
    const auto consider = [&](const fs::path& folder, const std::string& category) {
        if (has_config_file(folder)) {
            if (auto item = _process_plugin_folder(folder, category)) {
                found.push_back(std::move(*item));
            }
        }
    };
    const auto category_of = [](const fs::path& folder) {
        return core::contains(folder.string(), "Aircraft") ? "Aircraft" : "Scenery";
    };
    // The iterator yields only what lies below the folder, so the folder itself is looked at here.
    if (recursive) {
        consider(search_dir, category_of(search_dir));
    }
    // Links to folders are not followed: they could lead in circles or out of the X-Plane folder.
    auto it = fs::recursive_directory_iterator(
        search_dir, fs::directory_options::skip_permission_denied, error);
    // An error while stepping ends the walk; it is logged below, and the items found until then
    // are still returned.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!recursive) {
            // Has to come before the next step, which would otherwise descend into this entry.
            it.disable_recursion_pending();
        }
        // Kept apart from the loop's error, so that one unreadable entry is skipped without ending
        // the walk. is_directory follows links, which is why links are asked about separately.
        std::error_code kind_error;
        if (!it->is_directory(kind_error) || it->is_symlink(kind_error)) {
            continue;
        }
        consider(it->path(), recursive ? category_of(it->path()) : "Plugin");
    }
    if (error) {
        core::log("Error scanning ", search_dir.string(), ": ", error.message());
    }
    return found;
}

// Merges the stable and beta configuration of one folder into an item. Gives nothing when neither
// file holds an entry or when the merged values name no module.
std::optional<SkunkItem> SkunkcraftsManager::_process_plugin_folder(
    const fs::path& item_path, const std::string& category) const {
    const fs::path stable_file = item_path / STABLE_CFG;
    const fs::path beta_file = item_path / BETA_CFG;
    const std::optional<SkunkConfig> stable = parse_cfg(stable_file);
    const std::optional<SkunkConfig> beta = parse_cfg(beta_file);
    if ((!stable || stable->empty()) && (!beta || beta->empty())) {
        return std::nullopt;
    }
    const std::string s_dis = lower_value(stable, "disabled");
    const std::string b_dis = lower_value(beta, "disabled");
    const auto is_flag = [](const std::string& value) {
        return value == "true" || value == "false";
    };
    // Two files alone do not make a beta channel: at least one of them must also carry a
    // "disabled" value of true or false.
    const bool has_beta =
        present(stable_file) && present(beta_file) && (is_flag(s_dis) || is_flag(b_dis));
    // Either sign is enough, beta switched on or stable switched off. toggle_beta sets the two
    // flags to opposite values, which this reads back.
    const bool is_beta = has_beta && (b_dis == "false" || s_dis == "true");

    // The active channel's values override the other's.
    const std::optional<SkunkConfig>& under = is_beta ? stable : beta;
    const std::optional<SkunkConfig>& over = is_beta ? beta : stable;
    // A key found only in the inactive file survives, so a module named just in the stable file
    // serves the beta too. With a single file the other side is empty and that file's values stand
    // alone.
    SkunkConfig active = under.value_or(SkunkConfig{});
    for (const auto& [key, value] : over.value_or(SkunkConfig{})) {
        active[key] = value;
    }
    if (!cfg_value(active, "module")) {
        return std::nullopt;
    }

    const std::string folder = item_path.filename().string();
    SkunkItem item;
    // The hash of the full path tells folders of the same name apart. The standard promises equal
    // hashes only within one run of the program.
    item.id =
        "skunk_" + folder + "_" +
        std::to_string(static_cast<std::int64_t>(std::hash<std::string>{}(item_path.string())));
    item.name = non_empty_or(active, "name", folder);
    item.local_version = non_empty_or(active, "version", "0.0");
    item.path = item_path;
    item.is_beta = is_beta;
    item.has_beta = has_beta;
    item.category = category;
    item.cfg_data = std::move(active);

    core::debug("Skunkcrafts: Found '", item.name, "' at ", item_path.string());
    core::log("  - Configs: Stable=", stable ? "Yes" : "No", ", Beta=", beta ? "Yes" : "No");
    core::log("  - Logic: ", has_beta ? "[BETA SUPPORTED]" : "[NO BETA]",
              ", Mode: ", is_beta ? "BETA ACTIVE" : "STABLE",
              ", Local Version: ", item.local_version);
    return item;
}

// Compares the item's version with the server's and, when they agree, looks for missing or
// differing files. A configuration that cannot be fetched or parsed gives the default result.
UpdateCheck SkunkcraftsManager::check_for_update(const SkunkItem& plugin) const {
    const auto module = cfg_value(plugin.cfg_data, "module");
    if (!module || module->empty()) {
        return {};
    }
    const std::string base = normalise_module_base(*module);
    const std::string channel_file(plugin.is_beta ? BETA_CFG : STABLE_CFG);
    const std::string other_file(plugin.is_beta ? STABLE_CFG : BETA_CFG);

    std::optional<std::string> content;
    const core::HttpResult answer = _config_http.get(base + channel_file);
    if (answer.status == HTTP_OK && answer.ok() && core::is_valid_utf8(answer.body)) {
        content = answer.body;
    } else if (answer.status == HTTP_NOT_FOUND && plugin.is_beta) {
        // A beta item whose server has no beta file is measured against the stable version
        // instead.
        const core::HttpResult stable = _config_http.get(base + std::string(STABLE_CFG));
        if (stable.status == HTTP_OK && stable.ok() && core::is_valid_utf8(stable.body)) {
            content = stable.body;
        }
    } else {
        const std::string reason = !answer.ok() ? answer.error
                                   : answer.status != HTTP_OK
                                       ? "HTTP status " + std::to_string(answer.status)
                                       : std::string("the configuration is not UTF-8 text");
        core::log("Failed to check update for ", plugin.name, ": ", reason);
    }
    if (!content) {
        return {};
    }

    try {
        std::optional<std::string> remote = cfg_value(parse_cfg_text(*content), "version");
        if (!remote) {
            // The channel's file came without a version, so the other channel's file is asked for
            // one.
            if (const auto other = _fetch_text(base + other_file, true)) {
                remote = cfg_value(parse_cfg_text(*other), "version");
            }
        }
        const std::string& local = plugin.local_version;
        // Any difference counts, not only a higher number: with 1.2 here and 1.1 on the server an
        // update is reported as well, so a version the server took back is followed.
        const bool has_update = remote && (core::is_new_version_available(local, *remote) ||
                                           (!local.empty() && *remote != local));
        if (has_update) {
            return {true, remote, base, false};
        }
        // The files are checked only when no update is due, since an update compares them anyway.
        return {false, remote, base, _check_integrity(plugin, base)};
    } catch (const std::exception& error) {
        core::log("Error parsing remote data for ", plugin.name, ": ", error.what());
        return {};
    }
}

// True when a file is missing or has another size, at the first one found. A list that cannot be
// fetched is passed over and reports nothing.
bool SkunkcraftsManager::_check_integrity(const SkunkItem& plugin, const std::string& base) const {
    if (const auto sizes = _fetch_text(base + std::string(SIZES_LIST), true)) {
        for (const ListedFile& file : parse_sizes_list(*sizes)) {
            const fs::path local = plugin.path / file.relative;
            if (!present(local)) {
                return true;
            }
            if (file.size != -1 && needs_fetch(local, file.size)) {
                return true;
            }
        }
    }
    // Files of this list only have to be there; their size is not compared in this pass.
    if (const auto once = _fetch_text(base + std::string(ONCE_LIST), true)) {
        for (const std::string_view raw : core::split_lines(*once)) {
            const std::string_view line = core::trim(raw);
            if (line.empty() || line.front() == '#') {
                continue;
            }
            const auto relative = contained_relative_path(line);
            if (relative && !present(plugin.path / *relative)) {
                return true;
            }
        }
    }
    return false;
}

// The two files get opposite flags, so that one channel is on and the other off. A file that is
// not there is not created, and the result is true even then.
bool SkunkcraftsManager::toggle_beta(const fs::path& plugin_path, bool enable_beta) const {
    const fs::path stable = plugin_path / STABLE_CFG;
    const fs::path beta = plugin_path / BETA_CFG;
    if (present(beta)) {
        set_cfg_disabled(beta, !enable_beta);
    }
    if (present(stable)) {
        set_cfg_disabled(stable, enable_beta);
    }
    return true;
}

// Gives a text only for status 200. silent_404 changes nothing but the log: a list that may be
// missing does not show up there as an error. Bytes that are not UTF-8 are dropped from the text.
std::optional<std::string> SkunkcraftsManager::_fetch_text(const std::string& url,
                                                           bool silent_404) const {
    const core::HttpResult result = _list_http.get(url);
    if (result.ok()) {
        return result.status == HTTP_OK ? std::optional(core::drop_invalid_utf8(result.body))
                                        : std::nullopt;
    }
    if (result.status == HTTP_NOT_FOUND && silent_404) {
        return std::nullopt;
    }
    core::log("Error fetching manifest: ", result.error);
    return std::nullopt;
}

// An http_error outcome is not logged here, as the loops of update_plugin log the failed file by
// name.
bool SkunkcraftsManager::_download_file(const std::string& url, const fs::path& dest_path) const {
    const core::HttpResult result = _file_http.download(url, dest_path);
    if (!result.ok() && result.outcome != core::HttpOutcome::http_error) {
        core::log("Error downloading file: ", result.error);
    }
    return result.ok();
}

// True means that the sync ran to its end, or that the archive took its place; single files that
// failed are counted and logged only. An exception, such as a bad size in the list, gives false.
bool SkunkcraftsManager::update_plugin(const SkunkItem& plugin,
                                       const std::optional<std::string>& dl_url) const {
    if (!dl_url || dl_url->empty()) {
        return false;
    }
    core::log("Skunkcrafts: Starting sync for ", plugin.name);
    try {
        fs::create_directories(plugin.path);
        const std::string base = dl_url->ends_with('/') ? *dl_url : *dl_url + "/";

        // Logged even on a 404, because without this list the sync cannot go on and only the
        // archive is left.
        const auto sizes = _fetch_text(base + std::string(SIZES_LIST), false);
        if (!sizes) {
            core::log("Skunkcrafts: Failed to fetch sizeslist. Checking for GitHub fallback...");
            if (_try_github_archive_update(plugin, base)) {
                return true;
            }
            core::log("Skunkcrafts: Aborting update.");
            return false;
        }
        const std::set<fs::path> protected_paths =
            parse_once_list(_fetch_text(base + std::string(ONCE_LIST), true).value_or(""));
        // The list is parsed in full before the first download, so a bad size stops the sync while
        // the files are still untouched.
        const std::vector<ListedFile> files = parse_sizes_list(*sizes);
        core::log("Skunkcrafts: Found ", files.size(), " files in manifest.");

        std::size_t total_files = files.size();
        std::size_t success_count = 0;
        std::set<fs::path> listed;
        for (const ListedFile& file : files) {
            listed.insert(file.relative);
            const fs::path local = plugin.path / file.relative;
            const std::string rel_path = file.relative.generic_string();
            if (!needs_fetch(local, file.size)) {
                ++success_count;
                continue;
            }
            // A protected file is fetched when it is missing but never overwritten, even if its
            // size differs from the list. It counts as a success.
            if (protected_paths.count(file.relative) > 0 && present(local)) {
                core::log("Skunkcrafts: Skipping protected file: ", file.relative.string());
                ++success_count;
                continue;
            }
            fs::create_directories(local.parent_path());
            core::log("Skunkcrafts: Downloading ", rel_path, "...");
            if (_download_file(base + percent_encode_path(rel_path), local)) {
                ++success_count;
            } else {
                core::log("Skunkcrafts: Failed to download ", rel_path);
            }
        }
        // Files named only in the once list have no size to compare, so they are fetched just when
        // absent. Listed ones had their turn above.
        for (const fs::path& relative : protected_paths) {
            const fs::path local = plugin.path / relative;
            if (listed.count(relative) > 0 || present(local)) {
                continue;
            }
            const std::string rel_path = relative.generic_string();
            core::log("Skunkcrafts: Downloading missing oncelist file: ", relative.string(), "...");
            fs::create_directories(local.parent_path());
            if (_download_file(base + percent_encode_path(rel_path), local)) {
                ++success_count;
                ++total_files;
            } else {
                core::log("Skunkcrafts: Failed to download oncelist file ", relative.string());
            }
        }
        // Comes after both loops, so an exception in them skips this line and the stable
        // configuration is not renewed here after a broken-off sync.
        _download_file(base + std::string(STABLE_CFG), plugin.path / STABLE_CFG);

        if (success_count == total_files) {
            core::log("Skunkcrafts: Update complete.");
        } else {
            core::log("Skunkcrafts: Update finished with errors. (", success_count, "/",
                      total_files, " files)");
        }
        return true;
    } catch (const std::exception& error) {
        core::log("Skunkcrafts: Update of ", plugin.name, " stopped: ", error.what());
        return false;
    }
}

// Replaces the sync by unpacking the repository's archive over the add-on's folder. Files that are
// not in the archive stay, and false leaves update_plugin to give up.
bool SkunkcraftsManager::_try_github_archive_update(const SkunkItem& plugin,
                                                    const std::string& base) const {
    try {
        const auto location = github_archive_location(base, _web_host, _raw_host);
        if (!location) {
            return false;
        }
        core::log("Skunkcrafts: GitHub potential detected. Downloading archive...");
        if (!location->subpath.empty()) {
            core::log("Skunkcrafts: Target subpath in archive: ", location->subpath);
        }
        // Declared before the reader, which is therefore destroyed first and does not outlive the
        // folder holding its archive.
        const core::TemporaryFolder work("panelora_skunk_");
        const fs::path archive_file = work.path() / "archive.zip";
        const core::HttpResult download = _archive_http.download(location->url, archive_file);
        if (!download.ok()) {
            if (download.outcome != core::HttpOutcome::http_error) {
                // Thrown only to reach the log line of the handler below; an http_error outcome
                // returns false without it.
                throw std::runtime_error(download.error);
            }
            return false;
        }
        const core::ZipReader archive(archive_file);
        if (archive.members().empty()) {
            return false;
        }
        // GitHub packs everything into one top folder, such as "repo-main", so the first member's
        // name is enough to learn it.
        const std::string& first = archive.members().front().name;
        const std::string root = first.substr(0, first.find('/'));

        std::set<fs::path> protected_paths;
        // The list is the one already in the add-on's folder, not the server's as in
        // update_plugin.
        if (const fs::path once = plugin.path / ONCE_LIST; present(once)) {
            try {
                protected_paths = parse_once_list(core::drop_invalid_utf8(core::read_file(once)));
            } catch (const std::exception&) {
                // an unreadable list protects nothing, as a missing one
            }
        }

        core::log("Skunkcrafts: Extracting GitHub archive to ", plugin.path.string(), "...");
        std::string subpath = location->subpath;
        while (subpath.starts_with('/')) {
            subpath.erase(0, 1);
        }
        while (subpath.ends_with('/')) {
            subpath.pop_back();
        }
        // "repo-main" and "sub" give "repo-main/sub/". The closing slash keeps a neighbour such as
        // "repo-main/sub2/x" from matching.
        const std::string prefix = root + "/" + (subpath.empty() ? "" : subpath + "/");

        std::size_t extract_count = 0;
        for (const core::ZipMember& member : archive.members()) {
            // The size test leaves out the entry of the prefix folder itself, whose remaining path
            // would be empty. Links are skipped, as their target could lie outside the add-on's
            // folder.
            if (!member.name.starts_with(prefix) || member.name.size() <= prefix.size() ||
                member.is_symlink) {
                continue;
            }
            const auto relative =
                contained_relative_path(std::string_view(member.name).substr(prefix.size()));
            if (!relative) {
                continue;
            }
            const fs::path local = plugin.path / *relative;
            if (member.is_directory) {
                fs::create_directories(local);
                continue;
            }
            if (protected_paths.count(*relative) > 0 && present(local)) {
                core::log("Skunkcrafts: Skipping protected file: ", relative->string());
                continue;
            }
            // An archive need not list a folder before the files in it.
            fs::create_directories(local.parent_path());
            archive.extract_member(member, local);
            ++extract_count;
        }
        core::log("Skunkcrafts: GitHub update complete (Extracted ", extract_count, " files).");
        return true;
    } catch (const std::exception& error) {
        core::log("Skunkcrafts: GitHub fallback failed: ", error.what());
        return false;
    }
}

}  // namespace panelora::addons
