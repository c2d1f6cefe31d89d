#include <windows.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "core/platform/files.hpp"

namespace panelora::core {

namespace fs = std::filesystem;

namespace {

std::string last_error_text() {
    return "system error " + std::to_string(::GetLastError());
}

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};

}  // namespace

void copy_file_over(const fs::path& source, const fs::path& destination) {
    if (::CopyFileW(source.c_str(), destination.c_str(), FALSE) == 0) {
        throw fs::filesystem_error(
            "cannot copy file", source, destination,
            std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    }
}

void replace_file(const fs::path& file, std::string_view content) {
    fs::path temporary = file;
    temporary += ".tmp";
    {
        HANDLE raw = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw == INVALID_HANDLE_VALUE) {
            throw std::runtime_error("cannot write " + temporary.string() + ": " +
                                     last_error_text());
        }
        std::unique_ptr<void, HandleCloser> handle(raw);
        std::size_t written = 0;
        bool ok = true;
        while (ok && written < content.size()) {
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1U << 30));
            DWORD done = 0;
            ok = ::WriteFile(raw, content.data() + written, chunk, &done, nullptr) != 0;
            written += done;
        }
        ok = ok && ::FlushFileBuffers(raw) != 0;
        if (!ok) {
            const std::string reason = last_error_text();
            handle.reset();
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw std::runtime_error("cannot write " + temporary.string() + ": " + reason);
        }
    }
    if (!::MoveFileExW(temporary.c_str(), file.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string reason = last_error_text();
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw std::runtime_error("cannot replace " + file.string() + ": " + reason);
    }
}

std::FILE* open_c_file(const fs::path& file, const char* mode) {
    std::wstring wide_mode;
    for (const char* c = mode; *c != '\0'; ++c) {
        wide_mode += static_cast<wchar_t>(*c);
    }
    return ::_wfopen(file.c_str(), wide_mode.c_str());
}

TemporaryFolder::TemporaryFolder(std::string_view prefix, const fs::path& parent) {
    const fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / (std::string(prefix) + std::to_string(random()));
        // CreateDirectory fails on an existing name: the folder is ours alone.
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            _path = candidate;
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    throw std::runtime_error("cannot create a temporary folder: " + last_error_text());
}

}  // namespace panelora::core
