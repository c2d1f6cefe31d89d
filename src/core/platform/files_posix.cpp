#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/platform/files.hpp"
#include "core/platform/unique_fd.hpp"

namespace panelora::core {

namespace fs = std::filesystem;

void copy_file_over(const fs::path& source, const fs::path& destination) {
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
}

void replace_file(const fs::path& file, std::string_view content) {
    fs::path temporary = file;
    temporary += ".tmp";
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        throw std::runtime_error("cannot write " + temporary.string() + ": " +
                                 std::strerror(errno));
    }
    std::size_t written = 0;
    while (written < content.size()) {
        const auto result = ::write(fd.get(), content.data() + written, content.size() - written);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result < 0) {
            const std::string reason = std::strerror(errno);
            fd.reset();
            fs::remove(temporary);
            throw std::runtime_error("cannot write " + temporary.string() + ": " + reason);
        }
        written += static_cast<std::size_t>(result);
    }
    const bool synced = ::fsync(fd.get()) == 0;
    fd.reset();
    if (!synced) {
        fs::remove(temporary);
        throw std::runtime_error("cannot flush " + temporary.string());
    }
    fs::rename(temporary, file);
}

std::FILE* open_c_file(const fs::path& file, const char* mode) {
    return std::fopen(file.c_str(), mode);
}

TemporaryFolder::TemporaryFolder(std::string_view prefix, const fs::path& parent) {
    std::string pattern =
        ((parent.empty() ? fs::temp_directory_path() : parent) / prefix).string() + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder: " +
                                 std::string(std::strerror(errno)));
    }
    _path = pattern;
}

}  // namespace panelora::core
