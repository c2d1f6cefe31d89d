#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "core/integration/autostart.hpp"
#include "core/platform/files.hpp"
#include "core/platform/paths.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* ENTRY_NAME = "panelora-server.desktop";

// One quoted argument of an Exec key. The quoting rule escapes " ` $ \ with a backslash, and
// the string rule applied to every value before it doubles each backslash again; % starts a
// field code unless doubled.
std::string exec_argument(const std::string& path) {
    std::string argument = "\"";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            // A line end would start a new key of its own making.
            throw std::runtime_error("the program path holds a control character");
        }
        switch (c) {
            case '"':
            case '`':
            case '$':
                argument += "\\\\";
                argument += c;
                break;
            case '\\':
                argument += "\\\\\\\\";
                break;
            case '%':
                argument += "%%";
                break;
            default:
                argument += c;
        }
    }
    return argument + "\"";
}

}  // namespace

fs::path autostart_entry_path(const std::string& xdg_config_home, const fs::path& home) {
    const fs::path configured(xdg_config_home);
    const fs::path base = configured.is_absolute() ? configured : home / ".config";
    return base / "autostart" / ENTRY_NAME;
}

fs::path autostart_entry_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    return autostart_entry_path(xdg != nullptr ? xdg : "", home_dir());
}

std::string autostart_entry_text(const fs::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Panelora Server\n"
           "Comment=Run this server automatically when you log in\n"
           // The icon the install step puts into the icon theme.
           "Icon=panelora-server\n"
           "Exec=" +
           exec_argument(executable.string()) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool is_autostart_enabled(const fs::path& entry) {
    std::error_code error;
    return fs::exists(entry, error);
}

void set_autostart(bool enabled, const fs::path& entry, const fs::path& executable) {
    try {
        if (enabled) {
            const fs::path program = executable.empty() ? get_executable_path() : executable;
            if (program.empty()) {
                throw std::runtime_error("the program's own path is unknown");
            }
            const std::string text = autostart_entry_text(program);
            fs::create_directories(entry.parent_path());
            replace_file(entry, text);
        } else {
            fs::remove(entry);
        }
    } catch (const std::exception& error) {
        log("[Autostart] Cannot ", enabled ? "enable" : "disable",
            " start at login: ", error.what());
    }
}

}  // namespace panelora::core
