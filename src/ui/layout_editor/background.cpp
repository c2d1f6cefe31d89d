/*
 * Finds an aircraft's snapshot by trying fixed suffixes, and decides under a mutex which one frame
 * answers a request: begin() opens it and the first fitting offer() closes it.
 */
#include "ui/layout_editor/background.hpp"

#include <array>
#include <system_error>

#include "core/platform/paths.hpp"

namespace panelora::ui {

std::optional<std::filesystem::path> find_snapshot(const std::filesystem::path& aircraft_folder,
                                                   const std::string& aircraft) {
    if (!core::is_plain_file_name(aircraft)) {
        return std::nullopt;
    }
    for (const char* suffix : std::array{".tex.png", ".tex.webp", ".png"}) {
        const std::filesystem::path candidate = aircraft_folder / (aircraft + suffix);
        // With an error_code the check does not throw; a path that cannot be examined counts as
        // absent and the next suffix is tried.
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return std::nullopt;
}

void PictureRequest::begin() {
    const std::lock_guard lock(_mutex);
    _accepted = false;
}

void PictureRequest::select(long long texture_id) {
    const std::lock_guard lock(_mutex);
    _selected = texture_id;
}

long long PictureRequest::selected() const {
    const std::lock_guard lock(_mutex);
    return _selected;
}

std::optional<PictureRequest::Accepted> PictureRequest::offer(long long texture_id) {
    const std::lock_guard lock(_mutex);
    if (_accepted) {
        return std::nullopt;
    }
    if (_selected > 0 && texture_id != _selected) {
        return std::nullopt;
    }
    // Read before the id is overwritten. With 0 selected, texture 7 gives {7, false} and stays
    // selected, so the next request accepts only 7 unless select() changes it.
    const bool matched = _selected > 0;
    _selected = texture_id;
    _accepted = true;
    return Accepted{texture_id, matched};
}

}  // namespace panelora::ui
