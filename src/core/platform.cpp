/*
 * Supplies the file-backed settings store and answers each window look-up with nullopt, which
 * sends callers to their process walk.
 */
#include "core/platform.hpp"

#include "core/paths.hpp"

namespace panelora::core::platform {

std::unique_ptr<SettingsStore> open_settings_store() {
    return std::make_unique<JsonFileSettingsStore>(get_app_data_path() / "settings.json");
}

std::optional<bool> top_level_window_exists(std::string_view /*window_class*/) {
    return std::nullopt;
}

}  // namespace panelora::core::platform
