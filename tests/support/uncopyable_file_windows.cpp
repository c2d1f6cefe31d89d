#include <windows.h>

#include <stdexcept>

#include "support/uncopyable_file.hpp"

namespace panelora::test {

struct UncopyableFile::Hold {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~Hold() {
        if (file != INVALID_HANDLE_VALUE) {
            ::CloseHandle(file);
        }
    }
};

UncopyableFile::UncopyableFile(const std::filesystem::path& path)
    : _hold(std::make_unique<Hold>()) {
    // No share mode: every other open, a copy's included, fails while the handle is held.
    _hold->file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (_hold->file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot hold the file " + path.string());
    }
}

UncopyableFile::~UncopyableFile() = default;

}  // namespace panelora::test
