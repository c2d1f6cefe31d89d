#pragma once

#include <filesystem>
#include <optional>

#include "core/configuration/config.hpp"
#include "core/configuration/settings_store.hpp"
#include "core/runtime/state.hpp"

namespace panelora::xplane {

// Where X-Plane is installed, and the companion plugin's data folder inside it. The folder is
// looked for in the user's choice (command line, then the "XPlanePath" setting), the running
// X-Plane process, then the usual installation places; once found it is kept for the run. Safe
// from any thread: two first callers at once may both search and store the same folder.
class XplaneInstallation {
  public:
    XplaneInstallation(const core::Config& config, core::State& state,
                       const core::SettingsStore& settings, std::filesystem::path home = {});

    std::optional<std::filesystem::path> resolve_xplane_path() const;
    // The X-Plane folder of the running X-Plane process.
    std::optional<std::filesystem::path> get_xplane_path() const;
    // The first of the usual installation places that holds X-Plane.
    std::optional<std::filesystem::path> find_xplane_via_registry() const;
    // Resources/plugins/PaneloraBridge in the X-Plane folder, when it exists.
    std::optional<std::filesystem::path> get_rez_plugin_dir() const;

  private:
    std::optional<std::filesystem::path> _chosen_folder() const;

    const core::Config& _config;
    core::State& _state;
    const core::SettingsStore& _settings;
    std::filesystem::path _home;
};

// Whether `folder` looks like an X-Plane folder the user may pick.
bool is_xplane_folder(const std::filesystem::path& folder);

}  // namespace panelora::xplane
