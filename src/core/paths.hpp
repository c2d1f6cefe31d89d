#pragma once

#include <filesystem>
#include <string_view>

namespace panelora::core {

// The per-user folder "PaneloraServer" that holds the settings and the add-on tracking file:
// ~/.config/PaneloraServer on Linux, ~/Library/Application Support/PaneloraServer on macOS,
// %APPDATA%\PaneloraServer on Windows. Created with its parents whenever it is asked for.
std::filesystem::path get_app_data_path();

// The running executable; empty when the system does not tell.
std::filesystem::path get_executable_path();

// The folder of the running executable.
std::filesystem::path get_executable_dir();

// A read-only resource shipped with the program (icons, the default deployment file), which the
// build places in "resources" beside the executable.
std::filesystem::path get_resource_path(std::string_view relative_path);

// Whether `name` (an aircraft name or id from outside) may name a file inside a folder: not
// empty, no path separator (':' counts, for Windows drives and streams), no "..", no control
// character.
bool is_plain_file_name(std::string_view name);

// The user's home folder, from HOME (the current folder when HOME is not set).
std::filesystem::path home_dir();

}  // namespace panelora::core
