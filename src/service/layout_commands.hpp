#pragma once

#include <filesystem>
#include <functional>

#include "core/config.hpp"
#include "layouts/aircraft_repo.hpp"
#include "service/routing.hpp"

namespace panelora::service {

struct LayoutCommandDeps {
    std::filesystem::path global_layout_file;  // the clients' shared touch layout
    std::filesystem::path export_dir;          // where "export_aircraft" writes
    // Runs the repository sync on a worker thread and hands back its result.
    std::function<boost::asio::awaitable<layouts::RepoSyncResult>(const layouts::DatabaseManager&)>
        sync_repository;
};

// Where the configuration puts the touch layout and the exports, defaults filled in.
std::filesystem::path global_layout_file(const core::Config& config);
std::filesystem::path layout_export_dir(const core::Config& config);

// Registers the commands that manage aircraft layouts and the clients' touch layout:
// save/load_global_layout, search_datarefs, get_compatible_aircraft, update_aircraft_repo,
// export_aircraft, delete_aircraft and save_aircraft. Every reply goes to the requester alone.
void register_layout_commands(CommandRouter& router, LayoutCommandDeps services);

}  // namespace panelora::service
