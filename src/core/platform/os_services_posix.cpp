#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/platform/os_services.hpp"
#include "core/platform/paths.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::core::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> find_program(const std::string& name) {
    const char* search = std::getenv("PATH");
    std::string_view rest = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        const auto end = rest.find(':');
        const fs::path candidate = fs::path(std::string(rest.substr(0, end))) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<SettingsStore> open_settings_store() {
    return std::make_unique<JsonFileSettingsStore>(get_app_data_path() / "settings.json");
}

void set_process_identity() {}

bool desktop_session_available() {
#if defined(__APPLE__)
    return true;
#else
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
#endif
}

void attach_console() {}

bool show_error_box(const std::string& /*title*/, const std::string& /*text*/) {
    return false;
}

std::optional<bool> top_level_window_exists(std::string_view /*window_class*/) {
    return std::nullopt;
}

std::optional<std::string> system_product_uuid() {
    return std::nullopt;
}

InstallationPlaces xplane_installation_places(const std::filesystem::path& home) {
#if defined(__APPLE__)
    return {{"/Applications/X-Plane 12", "/Applications/X-Plane 11", home / "Desktop/X-Plane 12",
             home / "Desktop/X-Plane 11", home / "X-Plane 12", home / "X-Plane 11"},
            {"X-Plane.app"}};
#else
    return {{home / "X-Plane 12", home / "X-Plane 11",
             home / ".steam/steam/steamapps/common/X-Plane 12",
             home / ".steam/steam/steamapps/common/X-Plane 11",
             home / ".local/share/Steam/steamapps/common/X-Plane 12",
             home / ".local/share/Steam/steamapps/common/X-Plane 11"},
            {"X-Plane-x86_64", "X-Plane.exe"}};
#endif
}

// Shows `folder` with the desktop's file browser, detached from this process: an intermediate
// child starts it and ends at once, so nothing is left to reap. No shell sees the path.
void open_in_file_browser(const fs::path& folder) {
    const auto program = find_program("xdg-open");
    if (!program) {
        log("[ExportManager] Cannot open ", folder.string(), ": xdg-open not found");
        return;
    }
    const std::string program_text = program->string();
    const std::string folder_text = folder.string();
    char* const arguments[] = {const_cast<char*>(program_text.c_str()),
                               const_cast<char*>(folder_text.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        if (::fork() == 0) {
            ::setsid();
            ::execv(program_text.c_str(), arguments);
        }
        ::_exit(0);
    }
    if (child < 0) {
        log("[ExportManager] Cannot open ", folder_text, ": ", std::strerror(errno));
        return;
    }
    ::waitpid(child, nullptr, 0);
}

std::optional<FirewallSystem> firewall_system() {
    return std::nullopt;
}

}  // namespace panelora::core::platform
