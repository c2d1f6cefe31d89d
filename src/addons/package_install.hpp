#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/formats/zip_archive.hpp"

namespace panelora::addons {

// How one downloaded package goes into X-Plane's plugin folder ("Resources/plugins"). Each
// function throws std::exception with a short text on failure; `work_dir` is an empty private
// folder for temporary extraction that the caller removes afterwards.

// Who replaces an add-on. An install the user (or a client) asked for tells its steps as debug
// lines and fails as a whole when anything fails. The auto-update, which runs unasked, tells them
// in lines of its own that show with debug mode off, keeps its backups apart, and still completes
// the update when a backed-up file cannot be put back: the backup folder keeps it for the user.
enum class InstallMode { on_request, auto_update };

// FlyWithLua: a package of type "lua" is extracted into FlyWithLua/Scripts; otherwise its
// "FlyWithLua" folder replaces the installed one. Scripts the user kept in the old folder's
// "Scripts" that the package does not ship are carried over.
void install_flywithlua(const core::ZipReader& package, const std::filesystem::path& plugins_dir,
                        const std::string& install_type, const std::filesystem::path& work_dir);

// The companion plugin: the package's plugin root replaces plugins/PaneloraBridge. Before the old
// folder is touched, its layout database and "Aircraft" files are copied into a new folder
// "panelora_backup_<seconds>" under `backup_parent`, which is kept; afterwards the user's
// database wins over a packaged one and the user's other "Aircraft" files come back where the
// package has none of that name.
// The auto-update's backup folder is "panelora_auto_backup_<seconds>".
void install_panelora_bridge(const core::ZipReader& package,
                             const std::filesystem::path& plugins_dir,
                             const std::filesystem::path& work_dir,
                             const std::filesystem::path& backup_parent,
                             InstallMode mode = InstallMode::on_request);

// A FlyWithLua script package (SGES, SimLoad Manager): the contents of the archive's root folder
// (or of its "Scripts" folder) go into FlyWithLua/Scripts, except "version.txt" and "readme.md".
void install_lua_scripts(const core::ZipReader& package, const std::filesystem::path& plugins_dir,
                         const std::filesystem::path& work_dir);

// The folder of an extracted companion-plugin package that holds the plugin: the first folder,
// walking top-down and leaving out macOS resource folders, with a "win.xpl", "lin.xpl" or
// "mac.xpl" file or a "64", "win_x64", "lin_x64" or "mac_x64" folder; else a "PaneloraBridge"
// folder at the top, else the top itself. A lone nested "PaneloraBridge" folder is descended into.
std::filesystem::path find_plugin_root(const std::filesystem::path& extracted,
                                       InstallMode mode = InstallMode::on_request);

}  // namespace panelora::addons
