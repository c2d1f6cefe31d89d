#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/formats/json.hpp"
#include "ui/main_window/main_window_rules.hpp"

namespace panelora::ui {

// What the "View Panels" menu is built from, gathered on a worker: the process probe, the
// desktop texture link's state and, when the link knows no window, a look for a manual-panel
// configuration on disk.
struct ViewMenuFacts {
    bool xplane_running = false;
    bool link_running = false;
    std::map<int, std::string> windows;  // the link's windows, id to name
    std::string texture_name;            // the link's captured texture
    bool manual_panel_detected = false;  // a stored configuration says "no2Dpanel"
    bool admin_machine = false;          // the layout tools are offered
};

// What opening the menu does now.
enum class ViewMenuStep {
    show,                  // build the menu and show it
    show_not_running,      // the short menu of a closed X-Plane
    start_link_and_retry,  // start the link, look again in 500 ms
    retry,                 // no window yet: look again in 400 ms
};
// `retries` counts the looks after the link was started (0: none yet).
ViewMenuStep next_view_menu_step(const ViewMenuFacts& facts, int retries);
constexpr int VIEW_MENU_FIRST_RETRY_MS = 500;
constexpr int VIEW_MENU_RETRY_MS = 400;
constexpr int VIEW_MENU_MAX_RETRIES = 3;

// One entry of the menu.
struct ViewMenuEntry {
    enum class Kind {
        show_texture,
        export_aircraft,
        layout_editor,
        database_viewer,
        manual_panel,
        window,
        note,
        separator
    };
    Kind kind = Kind::note;
    std::string label;
    int window_id = 0;  // for Kind::window
    std::string window_name;
};
struct ViewMenuRoles {
    bool debug_mode = false;
    bool admin_machine = false;
};
std::vector<ViewMenuEntry> view_menu_entries(const ViewMenuFacts& facts,
                                             const ViewMenuRoles& roles);

// A name from the plugin as a menu entry's text: "&" stays itself rather than marking a
// shortcut key, control characters become spaces.
std::string menu_label(const std::string& text);

// The aircraft a manual-panel configuration is looked for under: the link's aircraft, else the
// plugin's last aircraft datagram's "name", else the detected aircraft's name.
std::string manual_panel_aircraft(const std::string& link_aircraft, const Json& plugin_info,
                                  const std::string& detected_name);
// Whether "{name}.json" or "windowcockpit-{name}.json" in the plugin's "Aircraft" folder is a
// manual-panel configuration (texture "no2Dpanel", any case). Unreadable files do not count; a
// name that is not a plain file name never reaches the disk.
bool manual_panel_configured(const std::filesystem::path& plugin_dir, const std::string& aircraft);

// Starting X-Plane from its badge.
struct XplaneLaunch {
    enum class Kind {
        already_running,  // logged only
        ask_kill,         // Windows in debug mode: the "Kill X-Plane" question
        no_folder,        // error box
        no_executable,    // error box naming `path`
        open_bundle,      // macOS: `path` is the application bundle, opened with "open"
        start,            // `path` is the executable, started in its own folder
    };
    Kind kind = Kind::no_folder;
    std::filesystem::path path;
};
XplaneLaunch plan_xplane_launch(DesktopPlatform platform, bool xplane_running, bool debug_mode,
                                const std::optional<std::filesystem::path>& folder);

// The process that carries a launch out: the executable in its own folder, or on macOS the
// system's "open" with the application bundle as its argument.
struct LaunchCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::filesystem::path folder;
    bool operator==(const LaunchCommand&) const = default;
};
// For the kinds `start` and `open_bundle`.
LaunchCommand launch_command(const XplaneLaunch& plan);

}  // namespace panelora::ui
