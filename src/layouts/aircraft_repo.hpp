#pragma once

#include <string>
#include <string_view>

#include "core/net/http_client.hpp"
#include "layouts/database_manager.hpp"

namespace panelora::layouts {

struct RepoSyncResult {
    bool success = false;
    std::string message;  // the summary ("2 added, 5 up to date") or a short error text
};

// Brings the layout store up to date with the repository document at `repo_url` (a JSON array
// of layout documents): an entry is saved when there is no local date or the remote date is
// later; local layouts as new or newer stay. Blocks for the download and the saves, so it runs
// on a worker thread.
RepoSyncResult fetch_and_update_aircraft_repo(const DatabaseManager& db_manager,
                                              const core::HttpClient& http,
                                              const std::string& repo_url);

// The same for a repository document already at hand.
RepoSyncResult apply_aircraft_repo(const DatabaseManager& db_manager, std::string_view document);

}  // namespace panelora::layouts
