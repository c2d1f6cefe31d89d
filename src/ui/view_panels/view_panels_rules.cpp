/*
 * Decides what the "View Panels" menu contains and how X-Plane gets started, as free functions
 * that keep no state. For the menu, gathered facts go through next_view_menu_step, which says
 * whether to show, wait or start the link, and view_menu_entries then turns the same facts into a
 * list of entries. For the launch, plan_xplane_launch picks a kind and a path, and launch_command
 * turns that plan into a process description. Nothing here shows a widget or starts a process; the
 * disk is read just for the manual-panel look-up and the launch plan.
 */
#include "ui/view_panels/view_panels_rules.hpp"

#include <system_error>

#include "core/formats/json_reader.hpp"
#include "core/formats/text.hpp"
#include "core/platform/files.hpp"
#include "core/platform/paths.hpp"

namespace panelora::ui {

namespace fs = std::filesystem;

namespace {

bool is_manual_texture(const std::string& texture_name) {
    return core::to_lower(texture_name) == "no2dpanel";
}

bool names_manual_texture(const fs::path& file) {
    std::error_code error;
    // The error_code form makes a missing folder or file a plain "no" instead of an exception, as
    // this check stands outside the try block.
    if (!fs::is_regular_file(file, error)) {
        return false;
    }
    try {
        const Json document = core::read_json(core::read_file(file));
        const auto found = document.find("texture_name");
        return found != document.end() && found->is_string() &&
               is_manual_texture(found->get<std::string>());
    } catch (const std::exception&) {
        return false;  // unreadable or not JSON: skipped
    }
}

}  // namespace

// The order of the tests matters: a closed X-Plane wins over a stopped link, and a stopped link
// over an empty window list. With the link up and no windows, retries 0, 1 and 2 give another look
// and 3 shows the menu as it is.
ViewMenuStep next_view_menu_step(const ViewMenuFacts& facts, int retries) {
    if (!facts.xplane_running) {
        return ViewMenuStep::show_not_running;
    }
    if (!facts.link_running) {
        return ViewMenuStep::start_link_and_retry;
    }
    if (facts.windows.empty() && retries < VIEW_MENU_MAX_RETRIES) {
        return ViewMenuStep::retry;
    }
    return ViewMenuStep::show;
}

// The admin flag is taken from `roles`; the one in `facts` is not read here. Labels hold the
// plugin's raw names, so escaping them with menu_label is left to whoever builds the menu.
std::vector<ViewMenuEntry> view_menu_entries(const ViewMenuFacts& facts,
                                             const ViewMenuRoles& roles) {
    using Kind = ViewMenuEntry::Kind;
    std::vector<ViewMenuEntry> entries;
    const auto add = [&](Kind kind, std::string label = {}) {
        ViewMenuEntry entry;
        entry.kind = kind;
        entry.label = std::move(label);
        entries.push_back(std::move(entry));
    };
    if (!facts.xplane_running) {
        if (roles.debug_mode) {
            add(Kind::show_texture, "Show Texture");
        }
        if (roles.admin_machine) {
            add(Kind::layout_editor, "Visual Layout Editor");
            add(Kind::database_viewer, "Database Viewer");
        }
        add(Kind::separator);
        add(Kind::note, "(X-Plane Not Running)");
        return entries;
    }
    if (roles.debug_mode) {
        add(Kind::show_texture, "Show Texture");
        add(Kind::export_aircraft, "Export Aircraft");
    }
    if (roles.admin_machine) {
        add(Kind::layout_editor, "Visual Layout Editor");
        add(Kind::database_viewer, "Database Viewer");
    }
    if (is_manual_texture(facts.texture_name)) {
        add(Kind::separator);
        add(Kind::manual_panel, "Open Manual Panel...");
    }
    add(Kind::separator);
    if (!facts.windows.empty()) {
        // A window 3 named "PFD" is labelled "PFD (ID 3)", while window_name keeps the bare name
        // for opening it.
        for (const auto& [id, name] : facts.windows) {  // ascending ids
            entries.push_back({.kind = Kind::window,
                               .label = name + " (ID " + std::to_string(id) + ")",
                               .window_id = id,
                               .window_name = name});
        }
    } else if (facts.manual_panel_detected) {
        add(Kind::separator);
        add(Kind::manual_panel, "Open Manual Panel... (Detected)");
    } else {
        add(Kind::note, "(No Windows Detected)");
    }
    return entries;
}

std::string menu_label(const std::string& text) {
    std::string label;
    label.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, the bytes of a UTF-8 letter are negative and would pass the test
        // below 0x20, turning the letter into spaces. "A&B" followed by a tab and "C" becomes
        // "A&&B C".
        const auto byte = static_cast<unsigned char>(c);
        if (c == '&') {
            label += "&&";
        } else if (byte < 0x20 || byte == 0x7f) {
            label += ' ';
        } else {
            label += c;
        }
    }
    return label;
}

// "Unknown" from the link counts as no name. The last fallback is returned unchecked, so the
// result can be empty.
std::string manual_panel_aircraft(const std::string& link_aircraft, const Json& plugin_info,
                                  const std::string& detected_name) {
    if (!link_aircraft.empty() && link_aircraft != "Unknown") {
        return link_aircraft;
    }
    if (plugin_info.is_object()) {
        const auto found = plugin_info.find("name");
        if (found != plugin_info.end() && found->is_string() &&
            !found->get<std::string>().empty()) {
            return found->get<std::string>();
        }
    }
    return detected_name;
}

bool manual_panel_configured(const fs::path& plugin_dir, const std::string& aircraft) {
    if (aircraft == "Unknown" || !core::is_plain_file_name(aircraft)) {
        return false;
    }
    // One matching file is enough: a first file that is missing or names another texture does not
    // end the search.
    for (const std::string& file : {aircraft + ".json", "windowcockpit-" + aircraft + ".json"}) {
        if (names_manual_texture(plugin_dir / "Aircraft" / file)) {
            return true;
        }
    }
    return false;
}

XplaneLaunch plan_xplane_launch(DesktopPlatform platform, bool xplane_running, bool debug_mode,
                                const std::optional<fs::path>& folder) {
    using Kind = XplaneLaunch::Kind;
    if (xplane_running) {
        return {platform == DesktopPlatform::windows && debug_mode ? Kind::ask_kill
                                                                   : Kind::already_running,
                {}};
    }
    std::error_code error;
    if (!folder || !fs::is_directory(*folder, error)) {
        return {Kind::no_folder, {}};
    }
    // A Mac folder without the bundle falls through to the search for "X-Plane-x86_64" below.
    if (platform == DesktopPlatform::mac && fs::exists(*folder / "X-Plane.app", error)) {
        return {Kind::open_bundle, *folder / "X-Plane.app"};
    }
    const fs::path executable =
        *folder / (platform == DesktopPlatform::windows ? "X-Plane.exe" : "X-Plane-x86_64");
    if (!fs::is_regular_file(executable, error)) {
        return {Kind::no_executable, executable};
    }
    return {Kind::start, executable};
}

// For "/Games/XP/X-Plane.app" this gives "open" with the bundle's path as argument, run in
// "/Games/XP".
LaunchCommand launch_command(const XplaneLaunch& plan) {
    if (plan.kind == XplaneLaunch::Kind::open_bundle) {
        return {"open", {plan.path.string()}, plan.path.parent_path()};
    }
    return {plan.path, {}, plan.path.parent_path()};
}

}  // namespace panelora::ui
