#include "core/platform/paths.hpp"

#include <cstdlib>

#include "core/platform/files.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace panelora::core {

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') {
            return false;
        }
    }
    return true;
}

std::string utf8_path(const std::filesystem::path& path) {
#if defined(_WIN32)
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

std::filesystem::path path_from_utf8(std::string_view text) {
#if defined(_WIN32)
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(text);
#endif
}

std::optional<std::filesystem::path> environment_path(const char* name) {
#if defined(_WIN32)
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = ::_wgetenv(wide_name.c_str());
#else
    const char* value = std::getenv(name);
#endif
    if (value == nullptr || *value == 0) {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

std::filesystem::path home_dir() {
#if defined(_WIN32)
    const auto home = environment_path("USERPROFILE");
#else
    const auto home = environment_path("HOME");
#endif
    return home ? *home : std::filesystem::current_path();
}

std::filesystem::path get_app_data_path() {
    constexpr std::string_view FOLDER = "PaneloraServer";
#if defined(_WIN32)
    std::filesystem::path base = environment_path("APPDATA").value_or(home_dir());
#elif defined(__APPLE__)
    std::filesystem::path base = home_dir() / "Library" / "Application Support";
#else
    std::filesystem::path base = home_dir() / ".config";
#endif
    std::filesystem::path folder = base / FOLDER;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return folder;
}

std::filesystem::path writable_or_app_data(const std::filesystem::path& preferred) {
    return can_create_files_in(preferred) ? preferred : get_app_data_path();
}

std::filesystem::path get_executable_path() {
#if defined(_WIN32)
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 6; ++attempt) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        path.resize(path.size() * 2);  // cut short: try a larger buffer
    }
    return {};
#else
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable;
#endif
}

std::filesystem::path get_executable_dir() {
    const std::filesystem::path executable = get_executable_path();
    std::error_code error;
    return executable.empty() ? std::filesystem::current_path(error) : executable.parent_path();
}

namespace {

constexpr std::string_view PACKAGE_NAME = "panelora-server";

// <prefix> of an executable installed as <prefix>/bin/<program>; empty for any other place.
std::filesystem::path installation_prefix(const std::filesystem::path& executable_dir) {
    std::filesystem::path dir = executable_dir.lexically_normal();
    if (!dir.has_filename()) {  // a trailing separator
        dir = dir.parent_path();
    }
    return dir.filename() == "bin" ? dir.parent_path() : std::filesystem::path();
}

}  // namespace

std::vector<std::filesystem::path> resource_dir_candidates(
    const std::filesystem::path& executable_dir) {
    std::vector<std::filesystem::path> candidates{executable_dir / "resources"};
    if (const std::filesystem::path prefix = installation_prefix(executable_dir); !prefix.empty()) {
        candidates.push_back(prefix / "share" / PACKAGE_NAME);
    }
    return candidates;
}

std::filesystem::path find_resource_dir(const std::filesystem::path& executable_dir) {
    const std::vector<std::filesystem::path> candidates = resource_dir_candidates(executable_dir);
    for (const std::filesystem::path& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::is_directory(candidate, error)) {
            return candidate;
        }
    }
    return candidates.front();
}

std::filesystem::path get_resource_path(std::string_view relative_path) {
    return find_resource_dir(get_executable_dir()) / relative_path;
}

std::filesystem::path installed_config_dir(const std::filesystem::path& executable_dir) {
    const std::filesystem::path prefix = installation_prefix(executable_dir);
    if (prefix.empty()) {
        return {};
    }
    // /usr keeps its configuration in /etc beside it, not in /usr/etc.
    const std::filesystem::path config_root =
        prefix.filename() == "usr" ? prefix.parent_path() / "etc" : prefix / "etc";
    return config_root / PACKAGE_NAME;
}

}  // namespace panelora::core
