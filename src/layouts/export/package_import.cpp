/*
 * Reads an aircraft package in one pass over the archive's member list: the info member gives the
 * aircraft id, then each picture is checked by name, kind and size before its bytes are loaded. A
 * missing info member or an unusable one ends the import with an exception, while a refused
 * picture is only logged and skipped. A separate builder makes the window-less layout for a
 * picture whose size is already known.
 */
#include "layouts/export/package_import.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "core/formats/json_reader.hpp"
#include "core/formats/text.hpp"
#include "core/formats/wire_json.hpp"
#include "core/formats/zip_archive.hpp"
#include "core/runtime/logger.hpp"
#include "layouts/layout_document.hpp"
#include "streaming/image_decode.hpp"

namespace panelora::layouts {

namespace {

bool is_picture_name(const std::string& name) {
    const std::string lower = core::to_lower(name);
    return std::ranges::any_of(std::array{".png", ".jpg", ".jpeg", ".webp"},
                               [&](const char* suffix) { return lower.ends_with(suffix); });
}

std::string aircraft_id_of(const Json& info) {
    if (!info.is_object()) {
        throw std::runtime_error("info.json is not a JSON object");
    }
    // An absent or null id counts as unknown, not as an error.
    const auto id = info.find("aircraft_id");
    if (id == info.end() || id->is_null()) {
        return IMPORT_UNKNOWN_AIRCRAFT;
    }
    // An id that is no string keeps its JSON text, so the number 737 becomes "737". Trimming
    // serves the blank test only; the id is returned with its blanks.
    const std::string text = id->is_string() ? id->get<std::string>() : core::to_compact_json(*id);
    // A blank id would store the layout under a key no aircraft ever reports.
    return core::trim(text).empty() ? std::string(IMPORT_UNKNOWN_AIRCRAFT) : text;
}

}  // namespace

ImportPackage read_import_package(const std::filesystem::path& archive) {
    const core::ZipReader reader(archive);
    const auto& members = reader.members();
    // The name must match exactly, so an "info.json" inside a folder is not found.
    const auto info = std::ranges::find_if(members, [](const core::ZipMember& member) {
        return member.name == IMPORT_INFO_MEMBER && !member.is_symlink;
    });
    if (info == members.end()) {
        throw InvalidPackage(IMPORT_NO_INFO_TEXT);
    }
    ImportPackage package;
    package.aircraft_id =
        aircraft_id_of(core::read_json(reader.read_member(*info, MAX_IMPORT_INFO_BYTES)));

    std::uint64_t total = 0;
    for (const core::ZipMember& member : members) {
        if (member.is_directory || !is_picture_name(member.name)) {
            continue;
        }
        const std::string name = core::safe_member_path(member.name).generic_string();
        if (member.is_symlink || name.empty()) {
            core::log("[Import] Skipping ", member.name, ": not a picture file");
            continue;
        }
        // The per-file test comes first, so a huge declared size never reaches the sum. Only
        // accepted pictures count: with 500 MiB taken, a 20 MiB picture is skipped but a later 12
        // MiB one can still fit.
        if (member.size > streaming::MAX_IMAGE_FILE_BYTES ||
            total + member.size > MAX_IMPORT_PICTURE_BYTES) {
            core::log("[Import] Skipping ", name, ": too large (", member.size, " bytes)");
            continue;
        }
        total += member.size;
        package.images.push_back(
            ArchiveImage{name, std::make_shared<const std::string>(
                                   reader.read_member(member, streaming::MAX_IMAGE_FILE_BYTES))});
    }
    return package;
}

Json imported_texture_document(const std::string& aircraft_id, const std::string& filename,
                               int width, int height) {
    return Json{{"version", LAYOUT_VERSION}, {"aircraft", aircraft_id},
                {"texture_name", filename},  {"width", width},
                {"height", height},          {"windows", Json::array()},
                {"type", DEFAULT_PANEL_TYPE}};
}

}  // namespace panelora::layouts
