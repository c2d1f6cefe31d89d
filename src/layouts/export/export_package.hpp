#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace panelora::layouts {

// Who made the aircraft and what it is, as the export package names it.
struct ExportIdentity {
    std::string author;
    std::string icao;
    std::string aircraft_id;
    bool operator==(const ExportIdentity&) const = default;
};

// The identity behind the name the plugin reported (empty: none). `current_aircraft_name` stands
// in for an ICAO code that comes out as "Unknown".
ExportIdentity export_identity(const std::string& reported_name,
                               const std::string& current_aircraft_name);

// "{author}_{icao}.zip" made a plain file name: blanks, path separators and control characters
// become "_", since the name comes from outside and also travels in an FTP command.
std::string archive_file_name(const ExportIdentity& identity);

// The X-Plane folder for the dataref scan: `resolved` when it is a folder; otherwise the first of
// the aircraft path (its folder, when it is a file) and up to six folders above it that holds a
// "Resources" folder.
std::optional<std::filesystem::path> deduce_xplane_folder(
    const std::optional<std::filesystem::path>& resolved,
    const std::optional<std::filesystem::path>& aircraft_path);

// The first word of every line of X-Plane's "DataRefs.txt" (Resources/plugins, else Resources)
// that is neither empty nor a comment. Bytes that are not valid UTF-8 are left out; a read
// failure ends the list where it happened; no file gives no names.
std::vector<std::string> read_dataref_names(const std::filesystem::path& xplane_folder);

// The names worth exporting for `identity` — those beginning, in any letter case, with the
// author, ICAO code or aircraft id (where known), "sim/" or "plugins/" — once each, sorted by
// character codes.
std::vector<std::string> filter_dataref_names(const std::vector<std::string>& names,
                                              const ExportIdentity& identity);

}  // namespace panelora::layouts
