#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace panelora::xplane {

// The maker of the X-Crafts E-Jets as it appears in aircraft names and layout records.
inline constexpr std::string_view XCRAFTS_AUTHOR = "X-Crafts";

struct ManufacturerPanels {
    std::string_view manufacturer;
    std::vector<std::string_view> panel_types;
};

// Avionics makers and the panel types the layout tools offer for each.
std::span<const ManufacturerPanels> MANUFACTURERS();

struct AircraftPreset {
    std::string_view icao;
    std::string_view manufacturer;
    std::string_view panel_type;
    std::string_view editor;  // who made the X-Plane model, as layout records name it
    bool operator==(const AircraftPreset&) const = default;
};

// Layout defaults for well-known aircraft.
std::span<const AircraftPreset> COMMON_AIRCRAFT();

// The manufacturers, sorted by character code.
std::vector<std::string> get_all_manufacturers();
// Every panel type once, sorted by character code.
std::vector<std::string> get_all_panel_types();
// The preset of a designator (any letter case); nullopt for unknown or empty ones.
std::optional<AircraftPreset> get_preset_for_icao(std::string_view icao);

}  // namespace panelora::xplane
