#pragma once

#include <filesystem>
#include <string>

namespace panelora::addons {

// SimLoad Manager's settings file in an X-Plane folder (it lives among FlyWithLua's modules).
std::filesystem::path simload_settings_file(const std::filesystem::path& xplane_folder);

// Writes `simbrief_id` into SimLoad Manager's settings file (rewriting only its simbrief_id
// lines, atomically). False when the file already holds the id or could not be written; the
// reason is logged.
bool write_simbrief_id(const std::filesystem::path& settings_file, const std::string& simbrief_id);

}  // namespace panelora::addons
