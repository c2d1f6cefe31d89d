#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace panelora::core {

// The per-user folder "PaneloraServer" that holds the settings and the add-on tracking file:
// ~/.config/PaneloraServer on Linux, ~/Library/Application Support/PaneloraServer on macOS,
// %APPDATA%\PaneloraServer on Windows. Created with its parents whenever it is asked for.
std::filesystem::path get_app_data_path();

// `preferred` when this process may create files in it, else the application data folder: the
// place of files that belong beside the program or in its working folder when those lie where the
// user cannot write (an installed program in Program Files; the system folder a program started at
// log-in runs in), so that writing them does not fail there.
std::filesystem::path writable_or_app_data(const std::filesystem::path& preferred);

// The running executable; empty when the system does not tell.
std::filesystem::path get_executable_path();

// The folder of the running executable.
std::filesystem::path get_executable_dir();

// Where the read-only resources (icons) may be for a program in `executable_dir`, in the order
// they are looked for: "resources" beside the executable (the build tree), then, for a program
// installed as <prefix>/bin/panelora-server, <prefix>/share/panelora-server.
std::vector<std::filesystem::path> resource_dir_candidates(
    const std::filesystem::path& executable_dir);

// The first of resource_dir_candidates() that is a folder; the first candidate when none is, so
// a missing resource is reported under the place the build puts it.
std::filesystem::path find_resource_dir(const std::filesystem::path& executable_dir);

// A read-only resource shipped with the program, found through find_resource_dir() for the
// running executable.
std::filesystem::path get_resource_path(std::string_view relative_path);

// The configuration folder of the installation a program in `executable_dir` belongs to, as
// the install rules place it: /etc/panelora-server for <prefix> = /usr (the file system
// hierarchy's rule, also inside an unpacked package's root), <prefix>/etc/panelora-server for
// any other prefix (/usr/local, ~/.local). Empty when the executable is not in a "bin" folder.
std::filesystem::path installed_config_dir(const std::filesystem::path& executable_dir);

// Whether `name` (an aircraft name or id from outside) may name a file inside a folder: not
// empty, no path separator (':' counts, for Windows drives and streams), no "..", no control
// character.
bool is_plain_file_name(std::string_view name);

// `path` as UTF-8 text, the form C libraries (SQLite, libzip) take file names in; on Linux and
// macOS that is the path's own bytes.
std::string utf8_path(const std::filesystem::path& path);

// The path a UTF-8 text names (a setting, a stored or configured folder, a client's text):
// utf8_path() undone. On Windows the C++ library reads a narrow string given to a path one byte a
// character, though path::string() writes UTF-8: every letter outside ASCII would come back
// garbled (a user folder C:\Users\Jürgen or C:\Users\Łukasz), so text becomes a path through this.
std::filesystem::path path_from_utf8(std::string_view text);

// The folder an environment variable names (read as Windows' wide text there, as the narrow
// environment is in the ANSI code page); nullopt when it is unset or empty.
std::optional<std::filesystem::path> environment_path(const char* name);

// The user's home folder, from HOME (the current folder when HOME is not set).
std::filesystem::path home_dir();

}  // namespace panelora::core
