/*
 * Finds out which version of an add-on is installed, which one is on offer and where its package
 * lies. Free functions turn catalogue lines, configuration text and change logs into names and
 * versions; PluginManager reads or fetches those texts and hands them over. _fetch_text throws on
 * failure, and the public queries turn that into an empty result and a log line. The tracking
 * table is loaded once at construction, then read and rewritten under _mutex, which is not held
 * during network requests.
 */
#include "addons/plugin_manager.hpp"

#include <stdexcept>
#include <vector>

#include "core/formats/json_reader.hpp"
#include "core/formats/text.hpp"
#include "core/formats/utf8.hpp"
#include "core/formats/wire_json.hpp"
#include "core/platform/files.hpp"
#include "core/platform/paths.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::addons {

namespace fs = std::filesystem;

namespace {

constexpr auto REQUEST_TIME_LIMIT = std::chrono::seconds(5);

// Compares with ASCII directly because std::isdigit must not be given a negative char, which bytes
// of UTF-8 text can be.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t digits_end(std::string_view text, std::size_t at) {
    while (at < text.size() && is_digit(text[at])) {
        ++at;
    }
    return at;
}

// From `start` (a digit), the longest run "digits(.digits)*"; how many dot groups it holds goes to
// `groups`.
std::string_view dotted_number_at(std::string_view text, std::size_t start, int& groups) {
    std::size_t end = digits_end(text, start);
    groups = 0;
    // A dot counts only when a digit follows it, so "2.8.12." gives "2.8.12" with two groups and
    // the closing dot stays outside.
    while (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) {
        end = digits_end(text, end + 1);
        ++groups;
    }
    return text.substr(start, end - start);
}

// The first "digits(.digits)+" in `text`: the leftmost digit run that is followed by a dot group.
std::optional<std::string> first_dotted_version(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (!is_digit(text[at])) {
            ++at;
            continue;
        }
        int groups = 0;
        const std::string_view number = dotted_number_at(text, at, groups);
        if (groups > 0) {
            return std::string(number);
        }
        // Skips the whole run, not one digit: in "build 64 v2.8" the 64 has no dot group, and the
        // search goes on behind it to find 2.8.
        at = digits_end(text, at);
    }
    return std::nullopt;
}

// The fields are views into the caller's text and must be copied to outlive it. "a;;b" gives
// three, the middle one empty.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto separator = line.find(';');
        fields.push_back(core::trim(line.substr(0, separator)));
        if (separator == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(separator + 1);
    }
}

core::HttpClient registry_client(const core::Config& config) {
    core::HttpOptions options = core::http_options_from(config);
    options.user_agent = "PaneloraServer";
    options.connect_timeout = REQUEST_TIME_LIMIT;
    options.total_timeout = REQUEST_TIME_LIMIT;
    options.max_body_bytes = 1024 * 1024;  // every document here is a short text
    return core::HttpClient(std::move(options));
}

// Gives an object whatever the disk holds, so lookups need no check of the top level. The entries
// inside it are not checked here.
Json load_tracking_table(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) {
        return Json::object();
    }
    try {
        Json table = core::read_json(core::read_file(file));
        return table.is_object() ? table : Json::object();
    } catch (const std::exception&) {
        return Json::object();  // a damaged file starts afresh; the next change rewrites it
    }
}

}  // namespace

RepoCatalogue parse_plugin_catalogue(std::string_view text) {
    RepoCatalogue catalogue;
    for (const std::string_view raw : core::split_lines(text)) {
        // A line is skipped for a "#" in its very first column only: an indented "#" is data.
        if (core::trim(raw).empty() || raw.front() == '#') {
            continue;
        }
        const auto fields = split_fields(raw);
        if (fields.size() < 3) {
            continue;
        }
        RepoEntry entry;
        // Fields beyond the fourth are ignored. With three, the second is the version: "Tool; 1.4;
        // tool.zip" becomes type "plugin", version 1.4, file tool.zip.
        if (fields.size() >= 4) {
            entry = {std::string(fields[1]), std::string(fields[2]), std::string(fields[3])};
        } else {
            entry = {"plugin", std::string(fields[1]), std::string(fields[2])};
        }
        catalogue[std::string(fields[0])] = std::move(entry);
    }
    return catalogue;
}

std::string catalogue_name(std::string_view key) {
    return key == PANELORA_BRIDGE ? std::string(PANELORA_BRIDGE_ENTRY) : std::string(key);
}

std::optional<std::string> sges_config_version(std::string_view config_text) {
    for (const std::string_view line : core::split_lines(config_text)) {
        if (line.substr(0, 8) != "version|") {
            continue;
        }
        // Eight is the length of "version|". The value ends at the next bar or, without one, at
        // the end of the line: "version| 72.1 |x" gives "72.1".
        const std::string_view rest = line.substr(8);
        return std::string(core::trim(rest.substr(0, rest.find('|'))));
    }
    return std::nullopt;
}

std::string simload_version(std::string_view version_text) {
    const std::string_view text = core::trim(version_text);
    for (std::size_t at = 0; at + 1 < text.size(); ++at) {
        // The letter must touch a digit, so the "V" of "Version v1.4b" is passed over and the
        // result is "1.4". A number without dots will do: "V3" gives "3".
        if ((text[at] == 'V' || text[at] == 'v') && is_digit(text[at + 1])) {
            int groups = 0;
            return std::string(dotted_number_at(text, at + 1, groups));
        }
    }
    return std::string(text);
}

std::optional<std::string> changelog_version(std::string_view changelog) {
    const auto lines = core::split_lines(changelog);
    if (lines.empty()) {
        return std::nullopt;
    }
    return first_dotted_version(core::trim(lines.back()));
}

// Members are initialised in the order the class declares them, so _app_data_dir must stay before
// _json_path, and that before plugins, which is loaded from it. The configuration is kept by
// reference and has to outlive this object.
PluginManager::PluginManager(const core::Config& config, fs::path app_data_dir)
    : _config(config),
      _http(registry_client(config)),
      _app_data_dir(app_data_dir.empty() ? core::get_app_data_path() : std::move(app_data_dir)),
      _json_path(_app_data_dir / PLUGINS_JSON_FILE),
      plugins(load_tracking_table(_json_path)) {}

// An empty address is refused before any request, so callers may pass an unset URL and get the
// same kind of failure as from a failed download. Invalid UTF-8 is dropped before the text is
// parsed.
std::string PluginManager::_fetch_text(const std::string& url) const {
    if (url.empty()) {
        throw std::runtime_error("no location configured");
    }
    core::HttpResult result = _http.get(url);
    if (!result.ok()) {
        throw std::runtime_error(result.error);
    }
    return core::drop_invalid_utf8(result.body);
}

std::string PluginManager::repo_file_url(const std::string& file) const {
    return _config.deployment.PLUGINS_REPO_RAW_URL + "/" + file;
}

RepoCatalogue PluginManager::fetch_repo_versions() const {
    try {
        // With an empty base the address would be "/plugin.txt", which the empty check in
        // _fetch_text does not catch.
        if (_config.deployment.PLUGINS_REPO_RAW_URL.empty()) {
            throw std::runtime_error("PLUGINS_REPO_RAW_URL is not set");
        }
        return parse_plugin_catalogue(_fetch_text(repo_file_url("plugin.txt")));
    } catch (const std::exception& error) {
        core::log("Failed to fetch repo versions: ", error.what());
        return {};
    }
}

// With a simulator folder, the version files of the two plugins come first; a missing or
// unreadable file, or a change log without a version, falls through to the tracking table. Without
// a folder only the table answers.
std::optional<std::string> PluginManager::get_local_version(
    std::string_view key, const std::optional<fs::path>& xp_path) const {
    std::error_code error;
    if (xp_path && key == PANELORA_BRIDGE) {
        const fs::path file = *xp_path / "Resources" / "plugins" / "PaneloraBridge" / "version.txt";
        if (fs::exists(file, error)) {
            try {
                return std::string(core::trim(core::read_file(file)));
            } catch (const std::exception&) {
                // an unreadable file counts as none: the tracking table answers
            }
        }
    }
    if (xp_path && key == FLYWITHLUA) {
        const fs::path file =
            *xp_path / "Resources" / "plugins" / "FlyWithLua" / "Documentation" / "ChangeLog.txt";
        if (fs::exists(file, error)) {
            try {
                if (auto version =
                        changelog_version(core::drop_invalid_utf8(core::read_file(file)))) {
                    return version;
                }
            } catch (const std::exception& failure) {
                core::log("Error reading FlyWithLua ChangeLog: ", failure.what());
            }
        }
    }
    const std::lock_guard lock(_mutex);
    const auto entry = plugins.find(std::string(key));
    if (entry == plugins.end() || !entry->is_object()) {
        return std::nullopt;
    }
    const auto version = entry->find("version");
    if (version == entry->end() || !version->is_string()) {
        return std::nullopt;
    }
    return version->get<std::string>();
}

// The table in memory changes even when saving fails; the next successful save writes the whole
// table. The lock is held through the write so that two calls cannot save at once.
void PluginManager::set_installed_version(const std::string& key, const std::string& version) {
    const std::lock_guard lock(_mutex);
    // A new key starts as null and is made an object here; other members of an existing entry are
    // kept.
    Json& entry = plugins[key];
    if (!entry.is_object()) {
        entry = Json::object();
    }
    entry["version"] = version;
    try {
        fs::create_directories(_app_data_dir);
        core::replace_file(_json_path, core::to_indented_json(plugins, 4));
    } catch (const std::exception& error) {
        core::log("Failed to save plugins JSON: ", error.what());
    }
}

// The key decides the source, and an address meant for another key is ignored. Missing data and
// failures give nullopt, except that a FlyWithLua release without a text tag gives an empty
// string.
std::optional<std::string> PluginManager::get_remote_version(std::string_view key,
                                                             const std::string& api_url,
                                                             const std::string& config_url,
                                                             const std::string& raw_url) const {
    try {
        if (key == FLYWITHLUA) {
            if (api_url.empty()) {
                const RepoCatalogue catalogue = fetch_repo_versions();
                const auto entry = catalogue.find(std::string(FLYWITHLUA));
                return entry == catalogue.end() ? std::nullopt
                                                : std::optional(entry->second.version);
            }
            const Json release = core::read_json(_fetch_text(api_url));
            std::string tag;
            if (const auto found = release.find("tag_name");
                found != release.end() && found->is_string()) {
                tag = found->get<std::string>();
            }
            // Drops leading "v" characters: "v2.8.12" becomes "2.8.12". For an empty tag
            // find_first_not_of gives npos, and min brings it back to the size, as substr would
            // throw past the end.
            return tag.substr(std::min(tag.find_first_not_of('v'), tag.size()));
        }
        if (key == SGES) {
            if (config_url.empty()) {
                return std::nullopt;
            }
            return sges_config_version(_fetch_text(config_url));
        }
        if (key == SIMLOAD_MGR) {
            return simload_version(_fetch_text(raw_url));
        }
        if (key == PANELORA_BRIDGE) {
            const RepoCatalogue catalogue = fetch_repo_versions();
            const auto entry = catalogue.find(std::string(PANELORA_BRIDGE_ENTRY));
            return entry == catalogue.end() ? std::nullopt : std::optional(entry->second.version);
        }
        return std::nullopt;
    } catch (const std::exception& error) {
        core::log("Error checking remote version for ", key, ": ", error.what());
        return std::nullopt;
    }
}

// Fetches the catalogue anew on each call. A key whose name is not in it, or whose entry names no
// file, gives nullopt.
std::optional<std::string> PluginManager::get_download_url(std::string_view key) const {
    try {
        const RepoCatalogue catalogue = fetch_repo_versions();
        const auto entry = catalogue.find(catalogue_name(key));
        if (entry == catalogue.end() || entry->second.file.empty()) {
            return std::nullopt;
        }
        return repo_file_url(entry->second.file);
    } catch (const std::exception& error) {
        core::log("Error resolving download URL for ", key, ": ", error.what());
        return std::nullopt;
    }
}

}  // namespace panelora::addons
