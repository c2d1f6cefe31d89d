#pragma once

#include <filesystem>
#include <string_view>

namespace panelora::core {

// Replaces `file` with `content`: writes a temporary file beside it, flushes it to disk and
// renames it over `file`, so that a reader (another program too) sees the old or the new file,
// never half of one. Throws std::runtime_error or std::filesystem::filesystem_error on failure,
// leaving the old file as it was.
void replace_file(const std::filesystem::path& file, std::string_view content);

}  // namespace panelora::core
