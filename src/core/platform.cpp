#include "core/platform.hpp"

#include "core/paths.hpp"

namespace panelora::core::platform {

std::unique_ptr<SettingsStore> open_settings_store() {
    return std::make_unique<JsonFileSettingsStore>(get_app_data_path() / "settings.json");
}

void set_process_identity() {}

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

std::optional<FirewallSystem> firewall_system() {
    return std::nullopt;
}

}  // namespace panelora::core::platform
