#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "addons/prerequisites.hpp"
#include "addons/skunkcrafts.hpp"
#include "core/configuration/config.hpp"
#include "core/formats/json.hpp"
#include "core/runtime/busy_counter.hpp"
#include "core/runtime/shared_record.hpp"
#include "core/runtime/worker_pool.hpp"
#include "service/server/routing.hpp"

namespace panelora::service {

// One Skunkcrafts add-on with the result of its last check, as the refresh found it.
struct SkunkStatus {
    addons::SkunkItem item;
    addons::UpdateCheck check;
    // The item's record plus has_update, remote_version (the local version when the check found
    // none), dl_url and needs_repair.
    Json to_json() const;
};

// What the add-on operations need from the rest of the service.
struct AddonOperationsDeps {
    std::function<std::optional<std::filesystem::path>()> resolve_xplane_path;
    std::function<bool()> xplane_running;
    std::function<void(const Json& message)> broadcast;
    // Counts the installs and updates while they write add-on files (null: not counted).
    core::BusyCounter* file_work = nullptr;
};

// The service's add-on managers (PREREQ_MGR, SKUNK_MGR) and its Skunkcrafts operations.
//
// Threads: create_managers and the handle_* tasks run on the service loop; the blocking work
// runs on the worker group handed to each task. The managers and SKUNK_CACHE are replaced
// whole and read as snapshots, so worker threads and the loop never share a half-written value.
class AddonOperations {
  public:
    // `workers` also runs the installs of the prerequisites manager made here.
    AddonOperations(const core::Config& config, core::WorkerPool& workers,
                    AddonOperationsDeps deps);

    // The main window's installer, to be used instead of one of the service's own; before the
    // service starts.
    void use_prerequisites_manager(std::shared_ptr<addons::PrerequisitesManager> manager);
    // Sets PREREQ_MGR and SKUNK_MGR once; the subscription manager task calls it when it starts.
    void create_managers();

    std::shared_ptr<addons::PrerequisitesManager> prereq_mgr() const { return PREREQ_MGR.get(); }
    std::optional<Json> prereq_status() const;
    void install_all_missing(std::function<void()> on_all_complete);

    // Blocking: finds the add-ons, checks each and stores the list as SKUNK_CACHE. `stop` ends
    // its downloads early.
    std::vector<SkunkStatus> do_skunk_refresh_sync(const std::stop_token& stop = {});
    // Registers "install_prereqs" and the three Skunkcrafts commands; the latter reach the
    // operations below through the command's context.
    void register_commands(CommandRouter& router);

    // Tasks of the service loop; `workers` runs the blocking part.
    boost::asio::awaitable<void> handle_skunk_refresh(core::TaskGroup& workers);
    boost::asio::awaitable<void> handle_skunk_update(Json item_id, core::TaskGroup& workers);
    boost::asio::awaitable<void> handle_skunk_toggle_beta(Json item_id, bool enable_beta,
                                                          core::TaskGroup& workers);

  private:
    std::optional<SkunkStatus> _cached_item(const Json& item_id) const;

    const core::Config& _config;
    core::WorkerPool& _workers;
    AddonOperationsDeps _deps;
    std::shared_ptr<addons::PrerequisitesManager> _given_prereq_mgr;
    core::SharedRecord<std::shared_ptr<addons::PrerequisitesManager>> PREREQ_MGR;
    core::SharedRecord<std::shared_ptr<const addons::SkunkcraftsManager>> SKUNK_MGR;
    core::SharedRecord<std::vector<SkunkStatus>> SKUNK_CACHE;
};

}  // namespace panelora::service
