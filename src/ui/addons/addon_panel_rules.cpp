/*
 * Turns plain data into what the add-on panel shows and decides, without touching a widget. An
 * item's state goes through row_view and a finished Skunkcrafts check through skunk_row_view, and
 * both return texts and colours ready to be applied. The table in addon_row_definitions supplies
 * the keys the download rules test and the names kept out of the Skunkcrafts list. The disk is
 * consulted only by classify_xplane_choice, and the only state carried between calls is the wheel
 * remainder in WheelNotches.
 */
#include "ui/addons/addon_panel_rules.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/formats/json.hpp"
#include "core/formats/version_compare.hpp"
#include "ui/main_window/main_window_rules.hpp"

namespace panelora::ui {

namespace fs = std::filesystem;

namespace {

// The error_code overload keeps a path that cannot be examined from throwing: it simply counts as
// absent.
bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// These two are Lua files under FlyWithLua/Scripts, so row_view disables their buttons while
// FlyWithLua is missing. The keys are matched literally and must stay the same as in the
// definitions table.
bool is_script(std::string_view key) {
    return key == "SGES" || key == "SimloadMgr";
}

}  // namespace

const std::vector<AddonRowDefinition>& addon_row_definitions() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<AddonRowDefinition> definitions = {
        {"Panelora Bridge", "Required for X-Plane Communication", "PaneloraBridge",
         "PaneloraBridge"},
        {"FlyWithLua", "Required for scripting", "FlyWithLua",
         "FlyWithLua/Documentation/ChangeLog.txt"},
        {"Simple Ground Equip. & Services", "Ground Services Scripts (SGES)", "SGES",
         "FlyWithLua/Scripts/Simple_Ground_Equipment_and_Services.lua"},
        {"Simload Manager", "Payload/Fuel Manager (SimloadMgr)", "SimloadMgr",
         "FlyWithLua/Scripts/SimloadManager.lua"},
    };
    return definitions;
}

bool is_managed_plugin_name(std::string_view name) {
    const auto& definitions = addon_row_definitions();
    // An exact, case-sensitive match on the display name, not the key: "Simload Manager" matches,
    // "SimloadMgr" does not.
    return std::any_of(
        definitions.begin(), definitions.end(),
        [&](const AddonRowDefinition& definition) { return definition.display_name == name; });
}

RowView row_view(const PanelItem& item, bool flywithlua_installed, bool xplane_running) {
    RowView view;
    // Tested before the plain installed case, which would otherwise hide the update. An item that
    // is not installed ends up as "Missing" even if update_avail is set.
    if (item.installed && item.update_avail) {
        view.status = "Update Avail. (v" + item.remote_ver.value_or("") + ")";
        view.status_colour = ORANGE;
        view.button = "Update";
        view.button_background = ORANGE;
        view.button_text_colour = "#000000";
    } else if (item.installed) {
        view.status = "Installed";
        if (item.local_ver && !item.local_ver->empty()) {
            // The local version wins: local 2.8 gives "Installed (v2.8)". With only a remote 2.9
            // the text is "Installed (Latest: v2.9)", and with neither it stays "Installed".
            view.status += " (v" + *item.local_ver + ")";
        } else if (item.remote_ver && !item.remote_ver->empty()) {
            view.status += " (Latest: v" + *item.remote_ver + ")";
        }
        view.status_colour = GREEN;
        view.button = "Reinstall";
        view.button_background = GREY_BLUE;
        view.button_text_colour = "#ffffff";
    } else {
        view.status = "Missing";
        view.status_colour = RED;
        view.button = "Install";
        view.button_background = BLUE;
        view.button_text_colour = "#ffffff";
    }
    // Overrides the colour and the button state chosen above but keeps the status text. Such a
    // script's button stays disabled even when X-Plane is closed.
    if (is_script(item.key) && !flywithlua_installed) {
        view.status_colour = GREYED;
        view.button_enabled = false;
    } else {
        view.button_enabled = !xplane_running;
    }
    return view;
}

bool addon_downloadable(const core::Deployment& deployment, std::string_view key) {
    // A catalogue address is enough for whatever key is asked; the packages' own addresses matter
    // only without one.
    if (!deployment.PLUGINS_REPO_RAW_URL.empty()) {
        return true;
    }
    if (key == "SGES") {
        return !deployment.SGES_ZIP_URL.empty();
    }
    if (key == "SimloadMgr") {
        return !deployment.SIMLOAD_MANAGER_ZIP_URL.empty();
    }
    return false;
}

bool addon_downloads_configured(const core::Deployment& deployment) {
    for (const AddonRowDefinition& definition : addon_row_definitions()) {
        if (addon_downloadable(deployment, definition.key)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> missing_keys(const std::vector<PanelItem>& items) {
    std::vector<std::string> keys;
    for (const PanelItem& item : items) {
        if (!item.installed) {
            keys.push_back(item.key);
        }
    }
    return keys;
}

std::vector<std::string> updatable_keys(const std::vector<PanelItem>& items) {
    std::vector<std::string> keys;
    for (const PanelItem& item : items) {
        if (item.update_avail) {
            keys.push_back(item.key);
        }
    }
    return keys;
}

int WheelNotches::take(int delta) {
    constexpr int NOTCH = 120;
    // A change of direction starts afresh: half a notch up does not cancel a notch down.
    if ((_pending > 0 && delta < 0) || (_pending < 0 && delta > 0)) {
        _pending = 0;
    }
    _pending += delta;
    // Truncation leaves a remainder with the sign of the movement. Deltas of 50, 50 and 50 return
    // 0, 0 and -1 and leave 30 pending; a following -240 drops that 30 and returns 2.
    const int notches = _pending / NOTCH;  // toward zero
    _pending -= notches * NOTCH;
    return -notches;
}

XplanePicker xplane_picker(DesktopPlatform platform) {
    if (platform == DesktopPlatform::windows) {
        return {true, "Select X-Plane", "X-Plane Executable (X-Plane.exe);;All Files (*.*)"};
    }
    return {false, "Select X-Plane Root Folder", ""};
}

XplaneChoice classify_xplane_choice(const XplanePicker& picker, const fs::path& chosen) {
    if (chosen.empty()) {
        return {};
    }
    const fs::path folder = picker.picks_executable ? chosen.parent_path() : chosen;
    // Checked before any sign of X-Plane itself, so a folder with Resources/plugins is valid even
    // if no executable is found in it.
    if (present(folder / "Resources" / "plugins")) {
        return {FolderChoice::valid, folder};
    }
    const bool xplane = picker.picks_executable || present(folder / "X-Plane.app") ||
                        present(folder / "X-Plane-x86_64");
    return {xplane ? FolderChoice::invalid : FolderChoice::ignore, folder};
}

std::string skunk_version_display(std::string_view version) {
    // Either case of the letter counts as a prefix already there. An empty version comes out as a
    // bare "v".
    if (!version.empty() && (version.front() == 'v' || version.front() == 'V')) {
        return std::string(version);
    }
    std::string shown = "v";  // not "v" + text: GCC 12 warns falsely of overlapping copies there
    shown += version;
    return shown;
}

std::string skunk_remote_display(const std::optional<std::string>& version) {
    if (!version || version->empty() || *version == "0.0") {
        return "?";
    }
    return skunk_version_display(*version);
}

// The order of the tests matters: an update is announced even without a remote version, as "Update
// Avail: ?", and only then does a missing version mean a failed check. A remote "0.0" is present,
// so it does not count as failed; it merely shows as "?".
SkunkRowView skunk_row_view(const addons::UpdateCheck& check) {
    const std::string v = skunk_remote_display(check.remote_version);
    if (check.has_update) {
        return {"Update Avail: " + v, ORANGE, "Update", ORANGE, "#000000"};
    }
    if (!check.remote_version) {
        return {"Check failed", RED, std::nullopt, "", ""};
    }
    if (check.needs_repair) {
        return {"Repair needed (" + v + ")", ORANGE, "Repair", BLUE, "#ffffff"};
    }
    return {"Up to date (" + v + ")", GREEN, "Reinstall", GREY_BLUE, "#ffffff"};
}

}  // namespace panelora::ui
