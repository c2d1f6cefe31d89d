/*
 * Builds the X-Plane folder on disk and the layout document stored in it. The paths are worked out
 * first, then the target is checked, and only then are directories, marker, text files and layout
 * database written. The order matters: the check must see the folder as it was before this run,
 * and each directory must exist before a file goes into it. Failures surface as exceptions, and
 * files already written are then left in place.
 */
#include "sim_folder.hpp"

#include <fstream>
#include <stdexcept>

#include "core/runtime/logger.hpp"
#include "layouts/database_manager.hpp"
#include "texture_service.hpp"

namespace panelora::sim {

namespace fs = std::filesystem;

namespace {

// Marks a folder as the stand-in's own, so that it never writes into a real X-Plane folder.
constexpr const char* MARKER = "x-plane-sim.txt";

// Accepts a path that does not exist, an empty folder, or one holding the marker file, and throws
// for the rest. The error_code overloads keep the queries themselves from throwing; a failed
// is_empty() counts as not empty, so the marker then decides.
void refuse_foreign_folder(const fs::path& xplane) {
    std::error_code error;
    if (!fs::exists(xplane, error) || fs::is_empty(xplane, error) ||
        fs::exists(xplane / MARKER, error)) {
        return;
    }
    throw std::runtime_error(
        xplane.string() +
        " is not empty and was not made by x-plane-sim; give an empty or new folder");
}

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Output is buffered, so a full disk may show only at the flush. A file that failed to open is
    // caught here too, because the stream stays in its failed state.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::string datarefs_text(const std::vector<DatarefInfo>& datarefs) {
    // X-Plane's layout: a version line, then one dataref a line with its type, whether it is
    // writable and its units, separated by tabs.
    std::string text = "2 1200 x-plane-sim\n";
    for (const DatarefInfo& dataref : datarefs) {
        // A writable dataref "a/b" with units "kg" becomes "a/b", "float", "y" and "kg" with tabs
        // between them. The type is fixed because the model's values are floats.
        text += dataref.path + "\tfloat\t" + (dataref.writable ? "y" : "n") + "\t" + dataref.units +
                "\n";
    }
    return text;
}

}  // namespace

Json aircraft_layout(const AircraftProfile& profile, const std::string& aircraft_id, int width,
                     int height) {
    // The texture is two displays wide: for 500 by 400 displays it is 1000 by 400, with the second
    // window starting at x = 500. The windows come from the same function the texture service uses
    // for its header, so both describe one geometry.
    return Json{{"version", "2.0"},
                {"aircraft", aircraft_id},
                {"texture_name", "2Dcockpit"},
                {"type", profile.panel_type},
                {"texture_id", TextureService::PANEL_TEXTURE_ID},
                {"width", 2 * width},
                {"height", height},
                {"windows", TextureService::windows(width, height)},
                {"manufacturer", profile.avionics},
                {"panel_type", profile.panel_type},
                {"icao", profile.icao},
                {"editor", profile.author}};
}

SimFolder prepare_xplane_folder(const fs::path& xplane, const AircraftProfile& profile,
                                const std::string& aircraft_id, const Json& layout,
                                const layouts::Scrambler& scrambler,
                                const std::vector<DatarefInfo>& datarefs) {
    SimFolder folder;
    folder.xplane = xplane;
    folder.plugin_data = xplane / "Resources" / "plugins" / "PaneloraBridge";
    folder.layout_store = folder.plugin_data / "Aircraft" / "aircraft_layouts.db";
    folder.aircraft = xplane / "Aircraft" / profile.author / profile.name;

    // Must stay ahead of the first create_directories(), which would make a new folder non-empty
    // while it still lacks the marker.
    refuse_foreign_folder(xplane);
    // Also creates the root folder for the marker and Resources/plugins for DataRefs.txt, both
    // written below.
    fs::create_directories(folder.plugin_data / "Aircraft");
    // Written before the other files, so a run that fails later leaves a folder the next run still
    // accepts.
    write_text(xplane / MARKER,
               "This X-Plane folder was made by x-plane-sim, a stand-in for X-Plane.\n");
    fs::create_directories(folder.aircraft);
    write_text(folder.plugin_data / "version.txt", "1.0.0\n");
    write_text(xplane / "Resources" / "plugins" / "DataRefs.txt", datarefs_text(datarefs));
    // Only the file's name carries information; its content is left empty.
    write_text(folder.aircraft / (profile.icao + ".acf"), "");

    const layouts::DatabaseManager store(folder.layout_store, scrambler);
    if (!scrambler.has_key()) {
        core::log(
            "[x-plane-sim] No XOR_KEY in the deployment file: the layout database stays empty");
    } else if (!store.save_layout(aircraft_id, layout)) {
        throw std::runtime_error("cannot store the aircraft's layout in " +
                                 folder.layout_store.string());
    }
    return folder;
}

}  // namespace panelora::sim
