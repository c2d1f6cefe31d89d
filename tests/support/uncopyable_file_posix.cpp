/*
 * Creates a named pipe at the path; mkfifo() fails when the name is taken, so an existing file is
 * not replaced.
 */
#include <sys/stat.h>

#include <stdexcept>

#include "support/uncopyable_file.hpp"

namespace panelora::test {

struct UncopyableFile::Hold {};

UncopyableFile::UncopyableFile(const std::filesystem::path& path)
    : _hold(std::make_unique<Hold>()) {
    if (::mkfifo(path.c_str(), 0600) != 0) {
        throw std::runtime_error("cannot make the pipe " + path.string());
    }
}

UncopyableFile::~UncopyableFile() = default;

}  // namespace panelora::test
