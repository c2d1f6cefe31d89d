#include <exception>
#include <stdexcept>

#include "core/configuration/config.hpp"
#include "core/integration/autostart.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/win_registry.hpp"
#include "core/runtime/logger.hpp"

// Windows keeps the autostart entry as a value of the current user's Run key: `entry` names that
// key (below HKEY_CURRENT_USER), and the value is named after the application.

namespace panelora::core {

namespace fs = std::filesystem;

fs::path autostart_entry_path() {
    return fs::path(Config{}.AUTOSTART_REG_KEY);
}

bool is_autostart_enabled(const fs::path& entry) {
    const auto key = win::RegistryKey::open(HKEY_CURRENT_USER, entry.string());
    return key && key->value(Config{}.APP_NAME).has_value();
}

void set_autostart(bool enabled, const fs::path& entry, const fs::path& executable) {
    const std::string name = Config{}.APP_NAME;
    try {
        if (!enabled) {
            // Deleting a value that is not there is no failure worth a line.
            if (auto key =
                    win::RegistryKey::open(HKEY_CURRENT_USER, entry.string(), KEY_SET_VALUE)) {
                key->remove(name);
            }
            return;
        }
        const fs::path program = executable.empty() ? get_executable_path() : executable;
        if (program.empty()) {
            throw std::runtime_error("the program's own path is unknown");
        }
        auto key = win::RegistryKey::create(HKEY_CURRENT_USER, entry.string());
        std::string quoted = "\"";
        quoted += win::narrow(program.wstring());
        quoted += '"';
        if (!key || !key->set_text(name, quoted)) {
            throw std::runtime_error("the Run key cannot be written");
        }
    } catch (const std::exception& error) {
        log("[Autostart] Cannot ", enabled ? "enable" : "disable",
            " start at login: ", error.what());
    }
}

}  // namespace panelora::core
