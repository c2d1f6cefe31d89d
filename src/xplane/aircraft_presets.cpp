/*
 * Supplies fixed layout defaults: which panel types belong to which avionics maker, and which
 * maker, panel and model author go with an aircraft designator. The two tables are independent, so
 * a panel type named in a preset is not checked against the maker's list.
 */
#include "xplane/aircraft_presets.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "core/formats/text.hpp"

namespace panelora::xplane {

namespace {

// The rows contain vectors and so are built at the first call; later calls share the same rows,
// which keeps spans to them valid.
const std::vector<ManufacturerPanels>& manufacturers() {
    static const std::vector<ManufacturerPanels> rows = {
        {"Garmin", {"G1000", "G3000", "G5000", "G500", "G600"}},
        {"Honeywell", {"Primus Epic", "Primus Apex", "Primus Elite"}},
        {"Airbus", {"EFIS"}},
        {"Boeing", {"EICAS"}},
        {"Generic", {"Generic"}},
    };
    return rows;
}

// The array length is fixed in the type, so it must be raised along with a new row. Designators
// are in capitals because the lookup raises its input before comparing.
constexpr std::array<AircraftPreset, 16> PRESETS = {{
    {"E55P", "Garmin", "G1000", "Aerobask_and_SkunkCrafts"},
    {"BE58", "Garmin", "G1000", "Carenado"},
    {"C172", "Garmin", "G1000", "Laminar_Research"},
    {"C182", "Garmin", "G1000", "Carenado"},
    {"SR22", "Garmin", "G1000", "Torquesim"},
    {"TBM9", "Garmin", "G3000", "Hotstart"},
    {"E170", "Honeywell", "Primus Epic", XCRAFTS_AUTHOR},
    {"E175", "Honeywell", "Primus Epic", XCRAFTS_AUTHOR},
    {"E190", "Honeywell", "Primus Epic", XCRAFTS_AUTHOR},
    {"E195", "Honeywell", "Primus Epic", XCRAFTS_AUTHOR},
    {"A320", "Airbus", "EFIS", "ToLiss"},
    {"A321", "Airbus", "EFIS", "ToLiss"},
    {"A319", "Airbus", "EFIS", "ToLiss"},
    {"B737", "Boeing", "EICAS", "ZIBO"},
    {"B738", "Boeing", "EICAS", "ZIBO"},
    {"B777", "Boeing", "EICAS", "FlightFactor"},
}};

}  // namespace

std::span<const ManufacturerPanels> MANUFACTURERS() {
    return manufacturers();
}

std::span<const AircraftPreset> COMMON_AIRCRAFT() {
    return PRESETS;
}

std::vector<std::string> get_all_manufacturers() {
    std::vector<std::string> names;
    for (const ManufacturerPanels& row : manufacturers()) {
        names.emplace_back(row.manufacturer);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The set both removes duplicates and sorts as text, not by number: "G500" comes before "G5000",
// and both come after "G3000".
std::vector<std::string> get_all_panel_types() {
    std::set<std::string> types;
    for (const ManufacturerPanels& row : manufacturers()) {
        types.insert(row.panel_types.begin(), row.panel_types.end());
    }
    return {types.begin(), types.end()};
}

// "b738" is raised to "B738" and yields Boeing, EICAS and ZIBO.
std::optional<AircraftPreset> get_preset_for_icao(std::string_view icao) {
    const std::string designator = core::to_upper(icao);
    const auto row =
        std::find_if(PRESETS.begin(), PRESETS.end(),
                     [&](const AircraftPreset& preset) { return preset.icao == designator; });
    // This test must come before the row is read, since the end position has no element.
    if (designator.empty() || row == PRESETS.end()) {
        return std::nullopt;
    }
    return *row;
}

}  // namespace panelora::xplane
