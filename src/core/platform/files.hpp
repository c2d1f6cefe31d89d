#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace panelora::core {

// Replaces `file` with `content`: writes a temporary file beside it, flushes it to disk and
// renames it over `file`, so that a reader (another program too) sees the old or the new file,
// never half of one. Throws std::runtime_error or std::filesystem::filesystem_error on failure,
// leaving the old file as it was.
void replace_file(const std::filesystem::path& file, std::string_view content);

// The whole content of `file`. Throws std::runtime_error when it cannot be read or is larger than
// `max_bytes`, so that an odd file never fills the memory.
std::string read_file(const std::filesystem::path& file,
                      std::uint64_t max_bytes = 16 * 1024 * 1024);

// Copies the file `source` to `destination`, replacing a file that is there already. Throws
// std::filesystem::filesystem_error. (The C++ library of the Windows build refuses an existing
// destination even with copy_options::overwrite_existing, so nothing calls that directly.)
void copy_file_over(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies the tree `source` into the folder `destination`, creating what is missing, merging
// folders and replacing files that are there; symbolic links are copied as links. Throws
// std::filesystem::filesystem_error.
void copy_tree_over(const std::filesystem::path& source, const std::filesystem::path& destination);

// Opens `file` with the C library's fopen() modes; null on failure. Windows opens the wide name.
std::FILE* open_c_file(const std::filesystem::path& file, const char* mode);

// Whether this process may create files in `folder` (tried, not guessed from permission bits,
// which say nothing of Windows' access lists or of a read-only mount). False for a missing folder.
bool can_create_files_in(const std::filesystem::path& folder);

// A new, private folder under `parent` (the system's temporary folder when empty), removed with
// everything in it when the object goes. Throws std::runtime_error when it cannot be created.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(std::string_view prefix, const std::filesystem::path& parent = {});
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return _path; }

  private:
    std::filesystem::path _path;
};

}  // namespace panelora::core
