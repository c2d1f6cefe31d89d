#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace panelora::core {

// The work that waits until the program is up: reporting the start, then converting the
// companion plugin's plain configuration files. The app wires in the real steps.
struct DeferredStartupSteps {
    std::function<void()> report_app_open;
    // The plugin's data folder; nullopt when X-Plane or the plugin is not installed.
    std::function<std::optional<std::filesystem::path>()> find_plugin_dir;
    std::function<void(const std::filesystem::path& plugin_dir)> run_migration;
};

// Runs the steps in order. A failing report logs "Analytics Warning: {e}" and the migration
// still runs; a failing look-up or migration logs "Migration Warning: {e}". Never throws.
void run_deferred_startup(const DeferredStartupSteps& steps);

}  // namespace panelora::core
