/*
 * Gives a test a randomly named folder that its destructor deletes, and reads and writes whole
 * files in binary mode, so line ends are not translated on any platform.
 */
#include "support/temp_dir.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace panelora::test {

TempDir::TempDir() {
    // create_directory() answers false for a name that exists: the folder made is ours alone.
    std::random_device random;
    // Only a taken name leads to another try; other errors, such as a missing parent folder, throw
    // from create_directory() itself.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate =
            std::filesystem::temp_directory_path() / ("panelora-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace);
            _path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code error;
    // The error_code overload keeps a failed removal, such as a file still open on Windows, from
    // throwing out of the destructor.
    std::filesystem::remove_all(_path, error);
}

void write_file(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace panelora::test
