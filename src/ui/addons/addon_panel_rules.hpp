#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "addons/auto_update.hpp"
#include "addons/skunk_scan_cache.hpp"
#include "addons/skunkcrafts.hpp"
#include "core/configuration/config.hpp"
#include "ui/main_window/main_window_rules.hpp"

namespace panelora::ui {

// The add-on panel's rules, decided without widgets so that they can be tested alone.

// One required add-on as the panel lists it, in panel order.
struct AddonRowDefinition {
    std::string display_name;
    std::string description;
    std::string key;
    std::string check_path;  // under Resources/plugins: its existence means "installed"
};
const std::vector<AddonRowDefinition>& addon_row_definitions();
// The display names; a Skunkcrafts add-on of one of these names is not listed.
bool is_managed_plugin_name(std::string_view name);

// What the panel knows of one add-on.
struct PanelItem {
    std::string key;
    bool installed = false;
    std::optional<std::string> local_ver;
    std::optional<std::string> remote_ver;
    bool update_avail = false;
};

inline constexpr const char* BLUE = "#1f6aa5";
inline constexpr const char* GREY_BLUE = "#607d8b";
inline constexpr const char* GREYED = "#777777";
inline constexpr const char* DISABLED_GREY = "#555555";

// How one row looks after a refresh.
struct RowView {
    std::string status;
    std::string status_colour;
    std::string button;             // "Install", "Update" or "Reinstall"
    std::string button_background;  // "#rrggbb"
    std::string button_text_colour;
    bool button_enabled = true;
    bool operator==(const RowView&) const = default;
};
// `flywithlua_installed` by the panel's own check; SGES and SimLoad Manager need it.
RowView row_view(const PanelItem& item, bool flywithlua_installed, bool xplane_running);

// Where an add-on's package can come from in this deployment: its own package address (SGES,
// SimLoad Manager) or the add-on catalogue of PLUGINS_REPO_RAW_URL. Without either its install
// can only fail ("No URL for ...").
bool addon_downloadable(const core::Deployment& deployment, std::string_view key);
// No required add-on can be downloaded at all: the panel says so once instead.
bool addon_downloads_configured(const core::Deployment& deployment);
inline constexpr const char* DOWNLOADS_NOT_CONFIGURED =
    "Add-on downloads are not configured for this installation.";

// The keys "Install All Missing" and "Update All" work through, in panel order.
std::vector<std::string> missing_keys(const std::vector<PanelItem>& items);
std::vector<std::string> updatable_keys(const std::vector<PanelItem>& items);

// The X-Plane folder picker: on Windows a file dialog for X-Plane's executable, whose folder is
// the candidate; elsewhere a folder dialog.
struct XplanePicker {
    bool picks_executable = false;
    std::string title;
    std::string file_types;  // the file dialog's filter ("Name (pattern);;..."); empty for folders
};
XplanePicker xplane_picker(DesktopPlatform platform);

// Where the picker's choice leads.
enum class FolderChoice {
    ignore,   // no X-Plane at all: nothing happens
    invalid,  // X-Plane, but without Resources/plugins: the error box
    valid,    // stored as XPlanePath
};
struct XplaneChoice {
    FolderChoice choice = FolderChoice::ignore;
    std::filesystem::path folder;  // the candidate
};
// A chosen folder counts only when X-Plane is in it; the folder of a chosen executable always
// does, so that a wrong pick is answered rather than ignored. Nothing chosen: ignore.
XplaneChoice classify_xplane_choice(const XplanePicker& picker,
                                    const std::filesystem::path& chosen);

// The Skunkcrafts list's wheel: one notch (120) moves one step, the other way round. Smaller
// deltas, as touchpads send them, add up until they make a notch rather than being lost.
class WheelNotches {
  public:
    // The steps to move the list by (negative: up) for this wheel event.
    int take(int delta);

  private:
    int _pending = 0;
};

// "v1.2" stays, "1.2" becomes "v1.2"; for the Skunkcrafts rows.
std::string skunk_version_display(std::string_view version);
// The remote version of a check: "?" when absent or "0.0", else as skunk_version_display.
std::string skunk_remote_display(const std::optional<std::string>& version);

// How a Skunkcrafts row looks after its check.
struct SkunkRowView {
    std::string status;
    std::string status_colour;
    std::optional<std::string> button;  // nothing: hidden
    std::string button_background;
    std::string button_text_colour;
    bool operator==(const SkunkRowView&) const = default;
};
SkunkRowView skunk_row_view(const addons::UpdateCheck& check);

}  // namespace panelora::ui
