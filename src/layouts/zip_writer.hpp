#pragma once

#include <filesystem>
#include <list>
#include <memory>
#include <string>

struct zip;

namespace panelora::layouts {

// Writes a new ZIP archive, every member deflated. The archive appears at its path only when
// close() succeeds (libzip writes a temporary file and renames it), so a failed or abandoned
// archive never replaces an existing file. Members added from a path are read at close(), so those
// files must stay until then. Every failure throws std::runtime_error with libzip's reason.
class ZipWriter {
  public:
    explicit ZipWriter(const std::filesystem::path& path);
    ~ZipWriter();  // discards the archive when close() was not reached
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    void add_file(const std::string& name, const std::filesystem::path& source);
    void add_bytes(const std::string& name, std::string bytes);
    void close();

  private:
    struct Discard {
        void operator()(struct zip* archive) const;
    };
    void _deflate_last(const std::string& name, long long index);

    std::filesystem::path _path;
    std::unique_ptr<struct zip, Discard> _archive;
    // Bytes handed to libzip by reference; it reads them only at close().
    std::list<std::string> _buffers;
};

}  // namespace panelora::layouts
