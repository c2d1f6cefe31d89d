/*
 * Creates ZIP archives for tests through libzip and can then falsify them at byte level. Members
 * go from a list into an archive file; the in-memory variant runs the same writer inside a
 * temporary directory and reads the result back. Falsifying a size works on a finished file: it is
 * loaded whole, patched in memory and written back, so the archive must have been written first.
 * Failures surface as exceptions, and no state is kept between calls.
 */
#include "support/zip_builder.hpp"

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "core/platform/paths.hpp"
#include "support/temp_dir.hpp"

namespace panelora::test {

namespace {

// The file type bits of a Unix symbolic link (S_IFLNK), as a ZIP archive made on Unix records
// them in a member's external attributes; spelt out, as Windows' headers have no such mode.
constexpr zip_uint32_t UNIX_SYMLINK_MODE = 0120000;

}  // namespace

void write_zip(const std::filesystem::path& archive, const std::vector<TestZipMember>& members) {
    int code = 0;
    zip_t* handle = zip_open(core::utf8_path(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (handle == nullptr) {
        throw std::runtime_error("cannot create the test archive");
    }
    for (const TestZipMember& member : members) {
        zip_int64_t index = -1;
        if (member.kind == TestZipMember::Kind::folder) {
            index = zip_dir_add(handle, member.name.c_str(), ZIP_FL_ENC_GUESS);
        } else {
            // The final 0 leaves ownership of the buffer with the caller. libzip reads it only in
            // zip_close, so `members` must stay alive and unchanged until then.
            zip_source_t* source =
                zip_source_buffer(handle, member.content.data(), member.content.size(), 0);
            index = zip_file_add(handle, member.name.c_str(), source,
                                 ZIP_FL_ENC_GUESS | ZIP_FL_OVERWRITE);
            if (index >= 0 && member.kind == TestZipMember::Kind::symlink) {
                // The upper 16 bits hold the Unix mode: 0120000 | 0777 is 0xA1FF, stored as
                // 0xA1FF0000.
                zip_file_set_external_attributes(handle, static_cast<zip_uint64_t>(index), 0,
                                                 ZIP_OPSYS_UNIX, (UNIX_SYMLINK_MODE | 0777U) << 16);
            }
        }
        if (index < 0) {
            zip_discard(handle);
            throw std::runtime_error("cannot add " + member.name + " to the test archive");
        }
    }
    // The archive is written here, not while members are added. After a failed close the handle
    // still exists and has to be discarded.
    if (zip_close(handle) != 0) {
        zip_discard(handle);
        throw std::runtime_error("cannot write the test archive");
    }
}

std::string zip_bytes(const std::vector<TestZipMember>& members) {
    TempDir dir;
    write_zip(dir / "archive.zip", members);
    return read_file(dir / "archive.zip");
}

namespace {

// Reads up to four little-endian bytes: 50 4b 03 04 gives 0x04034b50. The cast to unsigned char
// prevents sign extension of bytes from 0x80 up.
std::uint32_t read_le(const std::string& bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + i)))
                 << (8 * i);
    }
    return value;
}

void write_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xffU);
    }
}

}  // namespace

void declare_member_size(const std::filesystem::path& archive, const std::string& name,
                         std::uint32_t size) {
    // Local header: signature, size at 22, name length at 26, name at 30. Central header:
    // signature, size at 24, name length at 28, name at 46.
    struct Header {
        std::uint32_t signature;
        std::size_t size_at;
        std::size_t name_length_at;
        std::size_t name_at;
    };
    constexpr Header HEADERS[] = {{0x04034b50U, 22, 26, 30}, {0x02014b50U, 24, 28, 46}};
    std::string bytes = read_file(archive);
    int patched = 0;
    // Tries every offset instead of following the central directory. The bound of 46, the longer
    // header's fixed part, keeps the fixed fields inside the buffer.
    for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
        for (const Header& header : HEADERS) {
            if (read_le(bytes, at, 4) != header.signature) {
                continue;
            }
            const std::size_t length = read_le(bytes, at + header.name_length_at, 2);
            // compare() stops at the end of the buffer, so the separate length check rejects a
            // header whose name would run past it.
            if (bytes.compare(at + header.name_at, length, name) == 0 && length == name.size()) {
                write_le32(bytes, at + header.size_at, size);
                ++patched;
            }
        }
    }
    // One local and one central header make two. A missing name gives 0 and a duplicate 4; both
    // throw before the file is rewritten.
    if (patched != 2) {
        throw std::runtime_error("the test archive has no single member " + name);
    }
    write_file(archive, bytes);
}

// The fixed, non-zero seed makes the sequence repeatable; xorshift would stay at zero for ever if
// started there. Only the low byte of each state is kept.
std::string incompressible_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242U;  // xorshift32
    for (char& byte : bytes) {
        state ^= state << 13U;
        state ^= state >> 17U;
        state ^= state << 5U;
        byte = static_cast<char>(state);
    }
    return bytes;
}

}  // namespace panelora::test
