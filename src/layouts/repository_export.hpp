#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/formats/json.hpp"
#include "layouts/database_manager.hpp"

namespace panelora::layouts {

// The repository file the web site reads: every readable layout of the store, written for the
// maker to publish. The store calls block (SQLite, up to its lock time-out): a worker's job.

inline constexpr const char* REPO_FILE_NAME = "aircraft_repo.json";
// Beside the user's desktop, where the repository file goes when its own folder cannot be made.
inline constexpr const char* DESKTOP_EXPORT_FOLDER = "Panelora_Exports";

// The repository file: the documents as a JSON array indented by 4, non-ASCII characters as
// \u escapes.
std::string repository_document(const std::vector<Json>& layouts);

struct RepositoryExport {
    std::size_t exported = 0;  // 0: nothing readable, no file written
    std::filesystem::path file;
    // The requested folder could not be made and the desktop's took its place.
    bool fell_back = false;
};
// Reads every readable layout in the store's order and replaces the repository file in
// `folder` (created when missing) or, when that cannot be made, in `fallback`. The file is
// replaced atomically: a failure leaves the previous one. Throws with the reason on failure.
RepositoryExport export_repository(const DatabaseManager& store,
                                   const std::filesystem::path& folder,
                                   const std::filesystem::path& fallback);

// Where the repository file goes when its folder cannot be made: "Panelora_Exports" on the
// desktop of the user whose home folder is `home`.
std::filesystem::path desktop_export_folder(const std::filesystem::path& home);

}  // namespace panelora::layouts
