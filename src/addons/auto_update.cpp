/*
 * Decides whether an add-on auto-update may start and carries out one run over what is installed.
 * decide_auto_update turns the trigger, the option and the simulator state into a go or no-go with
 * its log line. A run resolves the X-Plane folder, goes through the required add-ons and then, if
 * enabled, the Skunkcrafts plugins. Both passes record a new version in the same plugin registry,
 * and only after the update reported success. Exceptions thrown inside the passes' try blocks are
 * logged and not passed on.
 */
#include "addons/auto_update.hpp"

#include <exception>
#include <string>

#include "core/formats/version_compare.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::addons {

namespace fs = std::filesystem;

namespace {

struct RequiredAddon {
    // The same key goes to the registry, to the installer and into the log lines.
    const char* key;
    // The script add-ons name a file, because the folder they share is also there when only
    // FlyWithLua is installed.
    const char* test_path;  // under Resources/plugins
};

// In the order they are checked.
constexpr RequiredAddon REQUIRED[] = {
    {"FlyWithLua", "FlyWithLua"},
    {"PaneloraBridge", "PaneloraBridge"},
    {"SGES", "FlyWithLua/Scripts/Simple_Ground_Equipment_and_Services.lua"},
    {"SimloadMgr", "FlyWithLua/Scripts/SimloadManager.lua"},
};

bool present(const fs::path& path) {
    // With the error code, exists() reports a failed lookup as false instead of throwing, so an
    // add-on that cannot be looked up is skipped.
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

bool update_available(const std::optional<std::string>& local_ver,
                      const std::optional<std::string>& remote_ver) {
    // The presence tests come first because the later terms dereference both values.
    return local_ver && remote_ver && !local_ver->empty() && !remote_ver->empty() &&
           core::is_new_version_available(*local_ver, *remote_ver);
}

AutoUpdateDecision decide_auto_update(AutoUpdateTrigger trigger, bool option_on,
                                      bool simulator_running) {
    if (!option_on) {
        // The default decision has run = false and an empty log line, so a switched-off option
        // leaves no trace in the log.
        return {};
    }
    if (trigger == AutoUpdateTrigger::at_start) {
        return simulator_running
                   ? AutoUpdateDecision{false, "Auto-update: Skipped (Simulator is active)"}
                   : AutoUpdateDecision{true,
                                        "Auto-update: Simulators idle, checking for updates..."};
    }
    return simulator_running
               ? AutoUpdateDecision{false, "Hourly Update Check: Skipped (Simulator is active)"}
               : AutoUpdateDecision{true,
                                    "Hourly Update Check: Simulator idle, checking for updates..."};
}

// _skunk reads the configuration from _deps, as `deps` has been moved from by then. This relies on
// _deps being declared before _skunk in the class.
AddonAutoUpdater::AddonAutoUpdater(AutoUpdaterDeps deps)
    : _deps(std::move(deps)), _skunk(_deps.config) {}

bool AddonAutoUpdater::run(const std::stop_token& stop) const {
    // A resolver that was not set counts as an unknown folder.
    const auto xplane = _deps.resolve_xplane_path ? _deps.resolve_xplane_path() : std::nullopt;
    if (!xplane) {
        return false;
    }
    _update_required(*xplane);
    if (_deps.skunkcrafts_enabled && _deps.skunkcrafts_enabled()) {
        _update_skunkcrafts(*xplane, stop);
    }
    // True says only that a folder was known; failed updates are logged and do not change it.
    return true;
}

void AddonAutoUpdater::_update_required(const fs::path& xplane) const {
    const fs::path plugins = xplane / "Resources" / "plugins";
    // Unlike the callbacks, prereqs is not tested for null, so it must be set.
    PluginManager& registry = _deps.prereqs->plugin_manager();
    const auto& deployment = _deps.config.deployment;
    for (const RequiredAddon& addon : REQUIRED) {
        const std::string key = addon.key;
        // The try sits inside the loop, so an add-on that throws does not keep the next ones from
        // being checked.
        try {
            if (!present(plugins / addon.test_path)) {
                continue;  // never installs what the user does not have
            }
            const auto local = registry.get_local_version(key, xplane);
            const auto remote = registry.get_remote_version(
                key, {}, key == "SGES" ? deployment.SGES_CONFIG_URL : "",
                key == "SimloadMgr" ? deployment.SIMLOAD_MANAGER_VERSION_URL : "");
            // Past this test both versions hold a value, which the dereferences below rely on.
            if (!update_available(local, remote)) {
                continue;
            }
            core::log("Auto-updating ", key, ": v", *local, " -> v", *remote);
            const auto url = _deps.prereqs->package_url(key);
            if (!url) {
                core::log("Could not resolve download URL for ", key);
                continue;
            }
            core::log("Downloading ", key, " from ", *url, "...");
            // The installer's own procedure: the package is fetched whole before anything is
            // replaced, and the companion plugin keeps the user's database and aircraft files.
            if (const auto failure =
                    _deps.prereqs->install_now(key, {}, InstallMode::auto_update)) {
                core::log("Auto-update failed for ", key, ": ", *failure);
                continue;
            }
            registry.set_installed_version(key, *remote);
            core::log("Auto-updated ", key, " to v", *remote);
        } catch (const std::exception& error) {
            core::log("Auto-update failed for ", key, ": ", error.what());
        }
    }
}

void AddonAutoUpdater::_update_skunkcrafts(const fs::path& xplane,
                                           const std::stop_token& stop) const {
    // One try covers the whole pass: an exception ends it, and the remaining plugins are not
    // checked in this run.
    try {
        const SkunkcraftsManager manager = _skunk.with_stop(stop);
        // A shared scan gets only the folder, not the stop token. Of the result only the plugins
        // are used.
        const SkunkItems items = _deps.fetch_skunk_items ? _deps.fetch_skunk_items(xplane)
                                                         : manager.find_all_skunk_items(xplane);
        for (const SkunkItem& plugin : items.plugins) {
            const UpdateCheck check = manager.check_for_update(plugin);
            // A plugin that needs repair is updated even when no newer version exists.
            if (!check.has_update && !check.needs_repair) {
                continue;
            }
            core::log("Auto-updating Skunkcrafts plugin: ", plugin.name, " to v",
                      check.remote_version.value_or("None"));
            if (manager.update_plugin(plugin, check.dl_url)) {
                core::log("Successfully updated ", plugin.name);
                _deps.prereqs->plugin_manager().set_installed_version(
                    plugin.id, check.remote_version.value_or(""));
            }
        }
    } catch (const std::exception& error) {
        core::log("Skunkcrafts auto-update error: ", error.what());
    }
}

}  // namespace panelora::addons
