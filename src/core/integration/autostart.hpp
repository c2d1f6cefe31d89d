#pragma once

#include <filesystem>
#include <string>

namespace panelora::core {

// Starting the server when the user logs in. On Linux this is the XDG autostart entry
// "panelora-server.desktop" in the "autostart" folder of the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config). Windows keeps a Run value in the registry instead.

// Where the entry lives for this user.
std::filesystem::path autostart_entry_path();
// The same for a given environment: `xdg_config_home` counts only when absolute.
std::filesystem::path autostart_entry_path(const std::string& xdg_config_home,
                                           const std::filesystem::path& home);

// The entry that starts `executable`, without arguments.
std::string autostart_entry_text(const std::filesystem::path& executable);

// Whether the entry exists; its content is not examined. False on any failure.
bool is_autostart_enabled(const std::filesystem::path& entry = autostart_entry_path());

// Writes or removes the entry. Removing an entry that is not there is silent; a real failure
// logs one line. Never throws.
void set_autostart(bool enabled, const std::filesystem::path& entry = autostart_entry_path(),
                   const std::filesystem::path& executable = {});

}  // namespace panelora::core
