#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/formats/json.hpp"
#include "flight_model.hpp"
#include "layouts/scrambling.hpp"

namespace panelora::sim {

// Where things lie in the stand-in's X-Plane folder.
struct SimFolder {
    std::filesystem::path xplane;
    std::filesystem::path plugin_data;   // Resources/plugins/PaneloraBridge
    std::filesystem::path layout_store;  // its Aircraft/aircraft_layouts.db
    std::filesystem::path aircraft;      // the aircraft's own folder
};

// The layout the companion plugin would hold for the simulated aircraft: its two displays on a
// panel texture two displays wide.
Json aircraft_layout(const AircraftProfile& profile, const std::string& aircraft_id, int width,
                     int height);

// Fills `xplane` with what the server looks for in an X-Plane folder: the plugin's data folder
// with its version file and layout database (holding `layout` under `aircraft_id`, scrambled
// with `scrambler`), X-Plane's DataRefs.txt listing the published datarefs, and the aircraft's
// folder. Without a usable key the database is created empty. Throws when the folder cannot be
// written, and refuses a folder that holds anything but an earlier run's files (a real X-Plane
// installation must never be touched).
SimFolder prepare_xplane_folder(const std::filesystem::path& xplane, const AircraftProfile& profile,
                                const std::string& aircraft_id, const Json& layout,
                                const layouts::Scrambler& scrambler,
                                const std::vector<DatarefInfo>& datarefs);

}  // namespace panelora::sim
