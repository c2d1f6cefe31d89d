#include "core/platform/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace panelora::core {

namespace fs = std::filesystem;

void copy_tree_over(const fs::path& source, const fs::path& destination) {
    fs::create_directories(destination);
    for (auto it = fs::recursive_directory_iterator(source);
         it != fs::recursive_directory_iterator(); ++it) {
        const fs::path target = destination / fs::relative(it->path(), source);
        if (it->is_symlink()) {
            std::error_code ignored;
            fs::remove(target, ignored);
            fs::copy_symlink(it->path(), target);
        } else if (it->is_directory()) {
            fs::create_directories(target);
        } else {
            copy_file_over(it->path(), target);
        }
    }
}

std::string read_file(const fs::path& file, std::uint64_t max_bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string() + ": " + std::strerror(errno));
    }
    std::string content;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        if (content.size() + got > max_bytes) {
            throw std::runtime_error(file.string() + " is larger than " +
                                     std::to_string(max_bytes) + " bytes");
        }
        content.append(buffer, got);
    }
    if (in.bad()) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return content;
}

bool can_create_files_in(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return false;
    }
    try {
        const TemporaryFolder probe(".write-probe-", folder);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(_path, ignored);
}

}  // namespace panelora::core
