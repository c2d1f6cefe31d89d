#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace panelora::core {

// The library folders listed in Steam's "libraryfolders.vdf" (a KeyValues text), in file order:
// both the current form ("libraryfolders" { "0" { "path" "..." ... } ... }) and the older one
// ("LibraryFolders" { "1" "D:\\SteamLibrary" ... }). A damaged file gives the folders read
// before the damage.
std::vector<std::filesystem::path> parse_steam_library_folders(std::string_view vdf);

// The libraries of the Steam installation in `steam_root`: the root itself, then those its
// "steamapps/libraryfolders.vdf" lists (each once). Empty when `steam_root` is empty.
std::vector<std::filesystem::path> steam_libraries(const std::filesystem::path& steam_root);

}  // namespace panelora::core
