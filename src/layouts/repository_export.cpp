/*
 * Gathers the stored layouts that can be read into one JSON file for publishing. The documents are
 * collected before any folder is touched, so an empty store leaves the disk and an earlier file
 * alone. The target folder is settled next, and the file is replaced last.
 */
#include "layouts/repository_export.hpp"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/platform/files.hpp"

namespace panelora::layouts {

namespace fs = std::filesystem;

namespace {

// The folder made, or nothing when it cannot be.
bool make_folder(const fs::path& folder) {
    // create_directories returns false for a folder that already exists, so success is judged by
    // the error and by what is there afterwards.
    std::error_code error;
    fs::create_directories(folder, error);
    return !error && fs::is_directory(folder, error);
}

}  // namespace

std::string repository_document(const std::vector<Json>& layouts) {
    return Json(layouts).dump(4, ' ', /*ensure_ascii=*/true);
}

RepositoryExport export_repository(const DatabaseManager& store, const fs::path& folder,
                                   const fs::path& fallback) {
    std::vector<Json> readable;
    for (const LayoutSummary& row : store.get_all_layouts()) {
        // A row whose document cannot be fetched is dropped, so the exported count may be below
        // the number of rows.
        if (auto layout = store.get_layout(row.aircraft_id)) {
            readable.push_back(std::move(*layout));
        }
    }
    RepositoryExport result;
    if (readable.empty()) {
        return result;
    }
    fs::path target = folder;
    if (folder.empty() || !make_folder(folder)) {
        if (!make_folder(fallback)) {
            throw std::runtime_error("cannot create the folder " + fallback.string());
        }
        target = fallback;
        result.fell_back = true;
    }
    result.file = target / REPO_FILE_NAME;
    core::replace_file(result.file, repository_document(readable));
    result.exported = readable.size();
    return result;
}

fs::path desktop_export_folder(const fs::path& home) {
    return home / "Desktop" / DESKTOP_EXPORT_FOLDER;
}

}  // namespace panelora::layouts
