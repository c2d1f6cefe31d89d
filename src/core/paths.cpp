#include "core/paths.hpp"

#include <cstdlib>

namespace panelora::core {

bool is_plain_file_name(std::string_view name) {
    // Two dots are refused anywhere, so "a..b" fails although it is no parent reference.
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the control
        // character test without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') {
            return false;
        }
    }
    return true;
}

std::filesystem::path home_dir() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset; otherwise the paths built on it would become relative.
    return home != nullptr && *home != '\0' ? std::filesystem::path(home)
                                            : std::filesystem::current_path();
}

std::filesystem::path get_app_data_path() {
    constexpr std::string_view FOLDER = "PaneloraServer";
#if defined(_WIN32)
    const char* app_data = std::getenv("APPDATA");
    std::filesystem::path base = app_data != nullptr ? app_data : home_dir();
#elif defined(__APPLE__)
    std::filesystem::path base = home_dir() / "Library" / "Application Support";
#else
    std::filesystem::path base = home_dir() / ".config";
#endif
    std::filesystem::path folder = base / FOLDER;
    std::error_code error;
    // A failure is dropped and the path returned regardless, so callers notice it only when they
    // use the folder.
    std::filesystem::create_directories(folder, error);
    return folder;
}

std::filesystem::path get_executable_path() {
    std::error_code error;
    // Without a readable /proc the result is empty, and get_executable_dir then falls back to the
    // current folder.
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable;
}

std::filesystem::path get_executable_dir() {
    const std::filesystem::path executable = get_executable_path();
    std::error_code error;
    return executable.empty() ? std::filesystem::current_path(error) : executable.parent_path();
}

std::filesystem::path get_resource_path(std::string_view relative_path) {
    return get_executable_dir() / "resources" / relative_path;
}

}  // namespace panelora::core
