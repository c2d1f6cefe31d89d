#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace panelora::test {

// One member of a test archive, named exactly as given, hostile names included.
struct TestZipMember {
    enum class Kind { file, folder, symlink };
    std::string name;
    std::string content;  // a link's target for Kind::symlink
    Kind kind = Kind::file;

    static TestZipMember file(std::string name, std::string content = "x") {
        return {std::move(name), std::move(content), Kind::file};
    }
    static TestZipMember folder(std::string name) { return {std::move(name), {}, Kind::folder}; }
    static TestZipMember symlink(std::string name, std::string target) {
        return {std::move(name), std::move(target), Kind::symlink};
    }
};

// Writes an archive holding `members` in this order, bypassing every name check.
void write_zip(const std::filesystem::path& archive, const std::vector<TestZipMember>& members);
// The same archive as bytes, to be served over HTTP.
std::string zip_bytes(const std::vector<TestZipMember>& members);
// Rewrites the uncompressed size that `archive` records for the member `name` (in its local and
// central headers): an archive that claims more than it holds.
void declare_member_size(const std::filesystem::path& archive, const std::string& name,
                         std::uint32_t size);
// Bytes that compression cannot shrink, the same for the same size: a member that makes an
// archive as large as wanted.
std::string incompressible_bytes(std::size_t size);

}  // namespace panelora::test
