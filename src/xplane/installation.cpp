/*
 * Finds the X-Plane folder and, inside it, the PaneloraBridge plugin folder. resolve_xplane_path
 * tries the sources in order: the path already stored in the shared state, the user's choice, a
 * running X-Plane process, then the usual installation places. Two records in the state hold
 * results, one for the resolved folder and one for the folder found through a process, and they
 * are checked differently before reuse.
 */
#include "xplane/installation.hpp"

#include <algorithm>

#include "core/formats/text.hpp"
#include "core/platform/os_services.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/process_probes.hpp"

namespace panelora::xplane {

namespace fs = std::filesystem;

namespace {

// A path that cannot be examined counts as absent; the error_code form keeps the lookup from
// throwing.
bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::optional<fs::path> cached(const core::SharedRecord<std::optional<std::string>>& record) {
    const auto value = record.load();
    return *value ? std::optional<fs::path>(core::path_from_utf8(**value)) : std::nullopt;
}

}  // namespace

// One of the three entries is enough, which covers both the Windows and the macOS layout.
bool is_xplane_folder(const fs::path& folder) {
    return present(folder / "Resources") || present(folder / "X-Plane.exe") ||
           present(folder / "X-Plane.app");
}

// An empty `home` stands for the user's home folder. It matters only to the search of the usual
// installation places.
XplaneInstallation::XplaneInstallation(const core::Config& config, core::State& state,
                                       const core::SettingsStore& settings, fs::path home)
    : _config(config),
      _state(state),
      _settings(settings),
      _home(home.empty() ? core::home_dir() : std::move(home)) {}

// The configured override wins over the saved setting. The folder is returned unchecked;
// resolve_xplane_path tests it and moves on to the other sources if it is not an X-Plane folder.
std::optional<fs::path> XplaneInstallation::_chosen_folder() const {
    if (!_config.XPLANE_PATH_OVERRIDE.empty()) {
        return core::path_from_utf8(_config.XPLANE_PATH_OVERRIDE);
    }
    const Json setting = _settings.get_reg_value("XPlanePath", 0);
    if (setting.is_string() && !setting.get_ref<const std::string&>().empty()) {
        return core::path_from_utf8(setting.get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::optional<fs::path> XplaneInstallation::resolve_xplane_path() const {
    // A stored path is returned without another look at the disk or the settings.
    if (auto known = cached(_state.CACHED_XPLANE_PATH)) {
        return known;
    }
    std::optional<fs::path> found;
    if (const auto chosen = _chosen_folder(); chosen && is_xplane_folder(*chosen)) {
        found = chosen;
    } else if (auto running = get_xplane_path()) {
        found = std::move(running);
    } else {
        found = find_xplane_via_registry();
    }
    // Only a success is stored, so after a failed search the next call goes through all sources
    // again.
    if (found) {
        _state.CACHED_XPLANE_PATH.store(found->string());
    }
    return found;
}

// Reuses the stored folder only while the X-Crafts log is still in it. A folder accepted below for
// its "Resources" alone is stored too, but the processes are scanned again on the next call.
std::optional<fs::path> XplaneInstallation::get_xplane_path() const {
    if (auto known = cached(_state.CACHED_XCRAFTS_PATH);
        known && present(*known / _config.XCRAFTS_LOG_FILENAME)) {
        return known;
    }
    for (const core::ProcessInfo& process : core::list_processes()) {
        if (!core::contains(core::to_lower(process.name), "x-plane") ||
            process.executable_path.empty()) {
            continue;
        }
        fs::path folder = fs::path(process.executable_path).parent_path();
        std::string generic = folder.string();
        // Only this copy is changed, so that one search text fits both kinds of separator.
        std::replace(generic.begin(), generic.end(), '\\', '/');
        if (core::contains(generic, "Contents/MacOS")) {
            // X-Plane.app/Contents/MacOS/X-Plane: the folder that holds the bundle.
            folder = folder.parent_path().parent_path().parent_path();
            // From /Games/X-Plane.app/Contents/MacOS the three steps above lead to /Games. If the
            // result is itself a bundle, one more step leaves that too.
            if (folder.extension() == ".app") {
                folder = folder.parent_path();
            }
        }
        // A matching process name alone does not settle it: the folder must hold the log or
        // "Resources", or the scan goes on.
        if (present(folder / _config.XCRAFTS_LOG_FILENAME) || present(folder / "Resources")) {
            _state.CACHED_XCRAFTS_PATH.store(folder.string());
            return folder;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> XplaneInstallation::find_xplane_via_registry() const {
    const core::platform::InstallationPlaces known =
        core::platform::xplane_installation_places(_home);
    // Places are tried in the order given, and the first that holds any one of the markers wins.
    for (const fs::path& place : known.places) {
        for (const std::string& marker : known.markers) {
            if (present(place / marker)) {
                return place;
            }
        }
    }
    return std::nullopt;
}

// Gives nullopt both when X-Plane is not found and when the bridge folder is missing. Nothing is
// created here, and a plain file of that name does not count.
std::optional<fs::path> XplaneInstallation::get_rez_plugin_dir() const {
    const auto xplane = resolve_xplane_path();
    if (!xplane) {
        return std::nullopt;
    }
    const fs::path plugins = *xplane / "Resources" / "plugins";
    const fs::path folder = plugins / "PaneloraBridge";
    std::error_code error;
    if (!fs::is_directory(plugins, error) || !fs::is_directory(folder, error)) {
        return std::nullopt;
    }
    return folder;
}

}  // namespace panelora::xplane
