#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/formats/json.hpp"
#include "core/formats/shared_bytes.hpp"

namespace panelora::layouts {

// Reading an aircraft package that a user sent in (the archive the export builds), without
// widgets. The archive comes from outside: members are read into memory through the safe ZIP
// reader, never written out, and their sizes are held to the limits below.

inline constexpr const char* IMPORT_INFO_MEMBER = "info.json";
inline constexpr const char* IMPORT_UNKNOWN_AIRCRAFT = "Unknown_Aircraft";
inline constexpr const char* IMPORT_NO_INFO_TEXT = "Invalid Zip: 'info.json' missing.";
inline constexpr std::uint64_t MAX_IMPORT_INFO_BYTES = 1U << 20U;
// All pictures together; each one is also held to the largest image file the decoders take.
inline constexpr std::uint64_t MAX_IMPORT_PICTURE_BYTES = 512U << 20U;

// One image of an imported aircraft archive.
struct ArchiveImage {
    std::string filename{};  // the name inside the archive
    core::SharedBytes data{};
};

// The archive lacks what every package has; what() is the text to show as it is.
class InvalidPackage : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ImportPackage {
    std::string aircraft_id;
    // The pictures (png, jpg, jpeg, webp, any case), in archive order, named by their path in
    // the archive with every ".." and root removed.
    std::vector<ArchiveImage> images;
};

// Reads `archive`. InvalidPackage without "info.json"; std::runtime_error for an archive that is
// no ZIP file, a damaged member or an "info.json" that is no JSON object. Links, folders and
// pictures past the size limits are left out with a log line.
ImportPackage read_import_package(const std::filesystem::path& archive);

// The layout of an imported aircraft whose panel is the picture `filename`: its size, no
// windows yet.
Json imported_texture_document(const std::string& aircraft_id, const std::string& filename,
                               int width, int height);

}  // namespace panelora::layouts
