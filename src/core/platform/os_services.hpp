#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/configuration/settings_store.hpp"
#include "core/integration/firewall.hpp"

namespace panelora::core::platform {

// The operating system's services that each platform offers in its own way: where settings
// live, the process's identity, window look-ups, the firmware's product id, where X-Plane gets
// installed, the file browser and the firewall. Linux and macOS in os_services_posix.cpp,
// Windows (registry, window classes, firmware tables, the shell) in os_services_windows.cpp.

// The settings store of this platform: "settings.json" in the application data folder, or the
// current user's registry key `config.REG_PATH` on Windows.
std::unique_ptr<SettingsStore> open_settings_store();

// Gives the process the identity the desktop groups its windows and notifications under
// (Windows: the explicit application user model id). Failures are ignored; elsewhere nothing.
void set_process_identity();

// Whether a window can be shown without asking: always on Windows and macOS, where every session
// has its desktop; on Linux when DISPLAY or WAYLAND_DISPLAY names a display.
bool desktop_session_available();

// Gives a headless run a console for its log and for Ctrl+C where the system starts the program
// without one (Windows starts a window program so): the console of the program that started it
// (a command prompt), or else a console of its own unless standard output already goes somewhere
// (a file, a pipe, a service manager's log). Nothing elsewhere. Call it before anything prints.
void attach_console();

// Shows `text` in the system's own error box titled `title` (Windows: MessageBoxW with the error
// icon and an OK button) and waits until it is closed; false where the system has no such box
// without a window toolkit (everywhere but Windows), or when it cannot be shown.
bool show_error_box(const std::string& title, const std::string& text);

// Whether a top-level window of this class exists; nullopt when the platform has no such
// look-up or the look-up itself failed, so the caller falls back to walking the processes.
std::optional<bool> top_level_window_exists(std::string_view window_class);

// The computer's system product UUID from its firmware (8-4-4-4-12 hexadecimal digits, capitals),
// on Windows; nullopt elsewhere, when the firmware has none or on any failure.
std::optional<std::string> system_product_uuid();

// Where X-Plane may be installed on this computer, in the order to look, and the files of which
// one must be in a folder for it to count.
struct InstallationPlaces {
    std::vector<std::filesystem::path> places;
    std::vector<std::string> markers;
};
// `home`: the user's home folder, where Linux and macOS installations live.
InstallationPlaces xplane_installation_places(const std::filesystem::path& home);

// Shows `folder` in the desktop's file browser, without waiting for it; failures are logged.
void open_in_file_browser(const std::filesystem::path& folder);

// What the firewall check runs on this platform; nullopt where there is no firewall to manage
// (everywhere but Windows).
std::optional<FirewallSystem> firewall_system();

}  // namespace panelora::core::platform
