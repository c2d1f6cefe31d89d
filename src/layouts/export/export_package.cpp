/*
 * Turns the aircraft name the plugin reported into an identity, and X-Plane's list of dataref
 * names into the part that belongs to that identity. The identity feeds both the archive's file
 * name and the prefixes of the dataref filter, while the folder search supplies the path from
 * which the names are read. The functions share no state, so the order of calls follows only from
 * what each takes.
 */
#include "layouts/export/export_package.hpp"

#include <fstream>
#include <set>
#include <string_view>

#include "core/formats/text.hpp"
#include "core/formats/utf8.hpp"

namespace panelora::layouts {

namespace fs = std::filesystem;

namespace {

constexpr int XPLANE_SEARCH_LEVELS = 6;

// Empty pieces are kept: "A__B" gives "A", "" and "B", and an empty text gives one empty piece.
// The result therefore has at least one element.
std::vector<std::string> split_at_underscores(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('_', start);
        pieces.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return pieces;
        }
        start = end + 1;
    }
}

// Panel variants that aircraft makers put after the type in their names.
bool is_variant_suffix(const std::string& piece) {
    const std::string lower = core::to_lower(piece);
    return lower == "g1000" || lower == "glass" || lower == "analog" || lower == "fmc";
}

// With the error_code overload a path that cannot be examined counts as no folder instead of
// throwing.
bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

}  // namespace

ExportIdentity export_identity(const std::string& reported_name,
                               const std::string& current_aircraft_name) {
    ExportIdentity identity;
    identity.aircraft_id = reported_name.empty() ? "Unknown_Aircraft" : reported_name;
    const std::vector<std::string> pieces = split_at_underscores(identity.aircraft_id);
    if (pieces.size() > 1) {
        std::size_t candidate = pieces.size() - 1;
        // "Some_Maker_B738_FMC" steps back from "FMC" to "B738", leaving "Some_Maker" as author.
        // With only two pieces the last one stays the ICAO code even if it is a variant, so that a
        // piece remains for the author.
        if (is_variant_suffix(pieces[candidate]) && pieces.size() > 2) {
            --candidate;
        }
        identity.icao = pieces[candidate];
        if (candidate == 0) {
            identity.author = "Unknown";
        } else {
            for (std::size_t i = 0; i < candidate; ++i) {
                identity.author += (i > 0 ? "_" : "") + pieces[i];
            }
        }
    } else {
        identity.icao = identity.aircraft_id;
        identity.author = "Unknown";
    }
    if (identity.icao == "Unknown") {
        identity.icao = current_aircraft_name;
    }
    return identity;
}

std::string archive_file_name(const ExportIdentity& identity) {
    std::string name = identity.author + "_" + identity.icao + ".zip";
    for (char& c : name) {
        // Where char is signed, the bytes of non-ASCII UTF-8 letters are negative and would pass
        // the test for control characters; the cast keeps them in the name.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ' || c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) {
            c = '_';
        }
    }
    return name;
}

std::optional<fs::path> deduce_xplane_folder(const std::optional<fs::path>& resolved,
                                             const std::optional<fs::path>& aircraft_path) {
    if (resolved && is_folder(*resolved)) {
        return resolved;
    }
    if (!aircraft_path || aircraft_path->empty()) {
        return std::nullopt;
    }
    fs::path folder = is_folder(*aircraft_path) ? *aircraft_path : aircraft_path->parent_path();
    // Level 0 is the starting folder itself, so up to seven folders are tried, nearest first. A
    // relative path ends the loop when its parent becomes empty.
    for (int level = 0; level <= XPLANE_SEARCH_LEVELS && !folder.empty(); ++level) {
        if (is_folder(folder / "Resources")) {
            return folder;
        }
        if (folder == folder.parent_path()) {
            break;  // the root
        }
        folder = folder.parent_path();
    }
    return std::nullopt;
}

std::vector<std::string> read_dataref_names(const fs::path& xplane_folder) {
    fs::path file = xplane_folder / "Resources" / "plugins" / "DataRefs.txt";
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        file = xplane_folder / "Resources" / "DataRefs.txt";
    }
    std::vector<std::string> names;
    std::ifstream input(file, std::ios::binary);
    std::string line;
    while (std::getline(input, line)) {
        // `trimmed` is a view, so the cleaned line needs a named string that lives until the word
        // is stored.
        const std::string text = core::drop_invalid_utf8(line);
        const std::string_view trimmed = core::trim(text);
        if (trimmed.empty() || trimmed.front() == '#') {
            continue;
        }
        const auto words = core::words(trimmed);
        if (!words.empty()) {
            names.emplace_back(words.front());
        }
    }
    return names;
}

std::vector<std::string> filter_dataref_names(const std::vector<std::string>& names,
                                              const ExportIdentity& identity) {
    std::vector<std::string> prefixes;
    for (const std::string* known : {&identity.author, &identity.icao, &identity.aircraft_id}) {
        // An empty prefix would match every name, and "Unknown" is a placeholder, not a maker or
        // type.
        if (!known->empty() && *known != "Unknown") {
            prefixes.push_back(core::to_lower(*known));
        }
    }
    prefixes.emplace_back("sim/");
    prefixes.emplace_back("plugins/");
    // The set removes duplicates and sorts; it compares the original spelling, so names differing
    // only in case both stay.
    std::set<std::string> kept;
    for (const std::string& name : names) {
        const std::string lower = core::to_lower(name);
        for (const std::string& prefix : prefixes) {
            if (lower.starts_with(prefix)) {
                kept.insert(name);
                break;
            }
        }
    }
    return {kept.begin(), kept.end()};
}

}  // namespace panelora::layouts
