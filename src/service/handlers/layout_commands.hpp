#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

#include "core/configuration/config.hpp"
#include "layouts/aircraft_repo.hpp"
#include "service/server/routing.hpp"

namespace panelora::service {

struct LayoutCommandDeps {
    std::filesystem::path global_layout_file;  // the clients' shared touch layout
    std::filesystem::path export_dir;          // where "export_aircraft" writes
    // The touch layout is refused (saved) or not read (loaded) above this size as a file.
    std::size_t max_global_layout_bytes = core::Config{}.MAX_GLOBAL_LAYOUT_BYTES;
    // Runs the repository sync on a worker thread and hands back its result.
    std::function<boost::asio::awaitable<layouts::RepoSyncResult>(const layouts::DatabaseManager&)>
        sync_repository;
};

// Where the configuration puts the touch layout and the exports, defaults filled in.
std::filesystem::path global_layout_file(const core::Config& config);
std::filesystem::path layout_export_dir(const core::Config& config);

// The touch layout's default place: "touch_zones.json" beside the program, where a portable
// copy keeps it, unless the program lives in a folder the user cannot write (an installed
// program) and has no such file yet; then in the user's own data folder.
std::filesystem::path default_global_layout_file(const std::filesystem::path& program_dir,
                                                 const std::filesystem::path& user_data_dir);

// Registers the commands that manage aircraft layouts and the clients' touch layout:
// save/load_global_layout, search_datarefs, get_compatible_aircraft, update_aircraft_repo,
// export_aircraft, delete_aircraft and save_aircraft. Every reply goes to the requester alone.
void register_layout_commands(CommandRouter& router, LayoutCommandDeps services);

}  // namespace panelora::service
