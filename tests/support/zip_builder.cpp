/*
 * Builds archives with libzip from a list of members, and fills buffers with repeatable noise.
 * Members are only registered in the loop; the archive is written when the handle is closed.
 */
#include "support/zip_builder.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace panelora::test {

void write_zip(const std::filesystem::path& archive, const std::vector<TestZipMember>& members) {
    int code = 0;
    zip_t* handle = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (handle == nullptr) {
        throw std::runtime_error("cannot create the test archive");
    }
    for (const TestZipMember& member : members) {
        zip_int64_t index = -1;
        if (member.kind == TestZipMember::Kind::folder) {
            index = zip_dir_add(handle, member.name.c_str(), ZIP_FL_ENC_GUESS);
        } else {
            // The 0 leaves the bytes with the caller, and libzip reads them at zip_close(), so the
            // members must stay alive until then.
            zip_source_t* source =
                zip_source_buffer(handle, member.content.data(), member.content.size(), 0);
            index = zip_file_add(handle, member.name.c_str(), source,
                                 ZIP_FL_ENC_GUESS | ZIP_FL_OVERWRITE);
            if (index >= 0 && member.kind == TestZipMember::Kind::symlink) {
                // Unix keeps the file mode in the upper 16 bits: S_IFLNK | 0777 is 0xA1FF, stored
                // as 0xA1FF0000.
                zip_file_set_external_attributes(handle, static_cast<zip_uint64_t>(index), 0,
                                                 ZIP_OPSYS_UNIX,
                                                 static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
            }
        }
        if (index < 0) {
            zip_discard(handle);
            throw std::runtime_error("cannot add " + member.name + " to the test archive");
        }
    }
    if (zip_close(handle) != 0) {
        // A failed zip_close() leaves the handle open, so it still has to be discarded.
        zip_discard(handle);
        throw std::runtime_error("cannot write the test archive");
    }
}

std::string zip_bytes(const std::vector<TestZipMember>& members) {
    TempDir dir;
    write_zip(dir / "archive.zip", members);
    return read_file(dir / "archive.zip");
}

std::string incompressible_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    // The start must not be zero, since xorshift would then give zeros for ever. Being fixed, it
    // makes a shorter result a prefix of a longer one.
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
