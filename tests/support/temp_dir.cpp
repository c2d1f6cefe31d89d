/*
 * Creates and removes a test's own folder, and writes and reads whole files in binary mode so that
 * bytes stay as given.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace panelora::test {

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "panelora-test-XXXXXX").string();
    // mkdtemp() replaces the X's in the string itself, so afterwards the pattern is the real
    // folder name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    _path = pattern;
}

TempDir::~TempDir() {
    std::error_code error;
    // The overload with an error code reports a failed removal without throwing out of the
    // destructor.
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
