/*
 * Sets the simbrief_id line of a FlyWithLua text file and leaves the other lines as they are, line
 * ends included. The file is read whole, compared and edited in memory, then put back in one
 * replacement. An id that is already there ends the call before anything is written.
 */
#include "addons/simload_settings.hpp"

#include <fstream>
#include <string_view>
#include <vector>

#include "core/formats/text.hpp"
#include "core/platform/files.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::addons {

namespace fs = std::filesystem;

namespace {

// For comparing only: "simbrief_id = 42" with its line end becomes "simbrief_id=42". The spaces go
// one by one, the trim takes the line end.
std::string normalised(std::string_view line) {
    std::string kept;
    for (const char c : line) {
        if (c != ' ') {
            kept += c;
        }
    }
    return std::string(core::trim(kept));
}

}  // namespace

fs::path simload_settings_file(const fs::path& xplane_folder) {
    return xplane_folder / "Resources" / "plugins" / "FlyWithLua" / "Modules" /
           "simload_settings.txt";
}

bool write_simbrief_id(const fs::path& settings_file, const std::string& simbrief_id) {
    try {
        std::vector<std::string> lines;  // each with its own line end, as read
        if (fs::exists(settings_file)) {
            std::ifstream in(settings_file, std::ios::binary);
            std::string line;
            while (std::getline(in, line)) {
                // The end is reached inside a read only when the last line has no newline, so none
                // is invented for it.
                lines.push_back(in.eof() ? line : line + "\n");
            }
        }
        const std::string wanted = "simbrief_id=" + simbrief_id;
        for (const std::string& line : lines) {
            if (normalised(line) == wanted) {
                core::log("DEBUG SLM: ID ", simbrief_id, " already set in file. Skipping write.");
                return false;
            }
        }
        bool replaced = false;
        // Repeated simbrief_id lines are all rewritten, so they cannot disagree afterwards.
        for (std::string& line : lines) {
            if (normalised(line).starts_with("simbrief_id=")) {
                line = wanted + "\n";
                replaced = true;
            }
        }
        if (!replaced) {
            // Without this a last line "a=1" would run into the new setting.
            if (!lines.empty() && !lines.back().ends_with('\n')) {
                lines.back() += '\n';
            }
            lines.push_back(wanted + "\n");
        }
        std::string content;
        for (const std::string& line : lines) {
            content += line;
        }
        fs::create_directories(settings_file.parent_path());
        core::replace_file(settings_file, content);

        // Reading back only feeds the log; the result is true whatever it finds.
        std::ifstream back(settings_file, std::ios::binary);
        std::string line;
        while (std::getline(back, line)) {
            if (core::contains(line, "simbrief_id")) {
                core::log("DEBUG SLM: READ_BACK verification: ", core::trim(line));
            }
        }
        return true;
    } catch (const std::exception& error) {
        core::log("DEBUG SLM: Error writing settings file: ", error.what());
        return false;
    }
}

}  // namespace panelora::addons
