#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct zip;         // libzip's archive handle
struct zip_source;  // libzip's member source

namespace panelora::core {

// A member name of an archive as a relative path that stays inside whatever folder it is joined
// to: "\" counts as a separator, drive letters ("C:") before the first part and a leading root
// are dropped, and empty, "." and ".." parts are removed. Empty when nothing is left (the caller
// skips such a member).
std::filesystem::path safe_member_path(std::string_view member_name);

struct ZipArchiveDeleter {
    void operator()(zip* archive) const;
};
using ZipHandle = std::unique_ptr<zip, ZipArchiveDeleter>;

struct ZipMember {
    std::uint64_t index = 0;
    std::string name;  // as stored in the archive
    std::uint64_t size = 0;
    bool is_directory = false;  // the name ends with "/"
    bool is_symlink = false;    // a Unix symbolic link; never written out
};

// Reads a ZIP archive from a file. Every failure throws std::runtime_error with a short text.
class ZipReader {
  public:
    explicit ZipReader(const std::filesystem::path& archive);

    // In archive order.
    const std::vector<ZipMember>& members() const { return _members; }

    // Writes one file member to `target`, replacing an existing file only once the whole member
    // was read and checked; the folder of `target` must exist. Folder and link members throw.
    void extract_member(const ZipMember& member, const std::filesystem::path& target) const;

    // One file member's bytes, for members small enough to hold in memory: a member whose
    // recorded size passes `limit` is refused before anything is read. Folder and link members
    // throw.
    std::string read_member(const ZipMember& member, std::uint64_t limit) const;

    // Writes every member into `folder` (created if missing) under its safe_member_path, skipping
    // symbolic links and members whose name leaves nothing. Returns the number of files written.
    std::size_t extract_all(const std::filesystem::path& folder) const;

  private:
    // Hands a file member's bytes to `sink` chunk by chunk, never more than its recorded size.
    void _read_chunks(const ZipMember& member,
                      const std::function<void(const char* data, std::size_t size)>& sink) const;

    ZipHandle _archive;
    std::vector<ZipMember> _members;
};

// ZipWriter::close gave up because its caller asked it to.
class ZipCancelled : public std::runtime_error {
  public:
    ZipCancelled() : std::runtime_error("writing the archive was cancelled") {}
};

// Builds a new ZIP archive, every member deflated. Member names use "/" and must be relative and
// plain (what safe_member_path leaves unchanged); anything else throws std::invalid_argument.
// Nothing reaches `archive` before close(), which replaces an existing file at once; dropping the
// writer without close() leaves the disk untouched. Other failures throw std::runtime_error.
class ZipWriter {
  public:
    explicit ZipWriter(const std::filesystem::path& archive);

    void add_bytes(std::string_view member_name, std::string_view content);
    // The file is read when the archive is closed, so it must still exist then.
    void add_file(std::string_view member_name, const std::filesystem::path& source);
    // `cancelled`, when given, is asked again and again while the members are compressed; once
    // it answers true the writing stops, nothing reaches `archive`, and close throws
    // ZipCancelled.
    void close(const std::function<bool()>& cancelled = {});

  private:
    // Adds `source` (taking it over) as a deflated member.
    void _add(std::string_view member_name, zip_source* source);

    ZipHandle _archive;
};

}  // namespace panelora::core
