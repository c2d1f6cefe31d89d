/*
 * Carries out the add-on commands of clients: installing prerequisites, and listing, updating and
 * switching Skunkcrafts add-ons. create_managers() has to run first, as the operations do nothing
 * useful without their manager. A refresh scans on the worker pool, stores the result in
 * SKUNK_CACHE and broadcasts it. Update and beta switch look their item up in that cache, so they
 * need an earlier refresh, and both end with a new one so that cache and clients see the change.
 */
#include "service/handlers/addon_operations.hpp"

#include "core/runtime/logger.hpp"
#include "core/runtime/pool_await.hpp"
#include "service/handlers/message_fields.hpp"

namespace panelora::service {

namespace asio = boost::asio;

namespace {

// A string is returned without quotes, while any other value is written as JSON, so a malformed id
// can still be logged.
std::string id_text(const Json& item_id) {
    return item_id.is_string() ? item_id.get<std::string>() : item_id.dump();
}

}  // namespace

Json SkunkStatus::to_json() const {
    Json record = item.to_json();
    const auto& remote = check.remote_version;
    record["has_update"] = check.has_update;
    // A missing or empty remote version is reported as the local one, so the field stays filled in
    // when the check learned nothing.
    record["remote_version"] = remote && !remote->empty() ? *remote : item.local_version;
    // Without a download address the key is still present, with the value null.
    record["dl_url"] = check.dl_url ? Json(*check.dl_url) : Json();
    record["needs_repair"] = check.needs_repair;
    return record;
}

AddonOperations::AddonOperations(const core::Config& config, core::WorkerPool& workers,
                                 AddonOperationsDeps deps)
    : _config(config), _workers(workers), _deps(std::move(deps)) {}

void AddonOperations::use_prerequisites_manager(
    std::shared_ptr<addons::PrerequisitesManager> manager) {
    // Takes effect only if set before create_managers(), which does not replace a manager that
    // already exists.
    _given_prereq_mgr = std::move(manager);
}

void AddonOperations::create_managers() {
    // Each manager is made only when absent, so a second call keeps the ones in use. A manager
    // handed in beforehand takes precedence over building one here.
    if (!PREREQ_MGR.get()) {
        if (_given_prereq_mgr) {
            PREREQ_MGR.store(_given_prereq_mgr);
        } else {
            auto plugin_manager =
                std::make_shared<addons::PluginManager>(_config, core::app_data_dir(_config));
            PREREQ_MGR.store(std::make_shared<addons::PrerequisitesManager>(
                _config, _workers, std::move(plugin_manager),
                addons::PrerequisitesDeps{
                    _deps.resolve_xplane_path, _deps.xplane_running, {}, _deps.file_work}));
        }
    }
    if (!SKUNK_MGR.get()) {
        SKUNK_MGR.store(std::make_shared<const addons::SkunkcraftsManager>(_config));
    }
}

std::optional<Json> AddonOperations::prereq_status() const {
    const auto manager = PREREQ_MGR.get();
    // Gives no value until create_managers() has run, which a caller can tell apart from a status.
    return manager ? std::optional(manager->get_status()) : std::nullopt;
}

void AddonOperations::install_all_missing(std::function<void()> on_all_complete) {
    // Without a manager nothing is started and on_all_complete is never called.
    if (const auto manager = PREREQ_MGR.get()) {
        manager->install_all_missing(std::move(on_all_complete));
    }
}

std::vector<SkunkStatus> AddonOperations::do_skunk_refresh_sync(const std::stop_token& stop) {
    const auto shared = SKUNK_MGR.get();
    if (!shared) {
        return {};
    }
    // The shared manager is const and stays as it is; this refresh works through its own one, tied
    // to its stop token.
    const addons::SkunkcraftsManager manager = shared->with_stop(stop);
    // Without a resolver the search is still made, with no X-Plane path.
    const auto xp_path = _deps.resolve_xplane_path ? _deps.resolve_xplane_path() : std::nullopt;
    core::debug("DEBUG SC: Refreshing Skunkcrafts from ", xp_path ? xp_path->string() : "None");
    addons::SkunkItems found = manager.find_all_skunk_items(xp_path);
    std::vector<SkunkStatus> items;
    // The three groups become one list, in the order plugins, aircraft, scenery.
    for (auto* list : {&found.plugins, &found.aircraft, &found.scenery}) {
        for (addons::SkunkItem& item : *list) {
            addons::UpdateCheck check = manager.check_for_update(item);
            core::debug("DEBUG SC: ", item.name,
                        " -> Update: ", check.has_update ? "True" : "False",
                        ", Repair: ", check.needs_repair ? "True" : "False");
            // The item is moved out of its group only here, after the check and the log line have
            // used it.
            items.push_back({std::move(item), std::move(check)});
        }
    }
    if (!stop.stop_requested()) {  // a refresh cut short leaves the last whole list in place
        // Stores a copy, because the same list is also returned to the caller.
        SKUNK_CACHE.store(items);
    }
    return items;
}

std::optional<SkunkStatus> AddonOperations::_cached_item(const Json& item_id) const {
    // Ids are compared as strings, so a numeric id such as 42 does not match an item whose id is
    // "42".
    if (!item_id.is_string()) {
        return std::nullopt;
    }
    const auto cache = SKUNK_CACHE.load();
    for (const SkunkStatus& status : *cache) {
        if (status.item.id == item_id.get_ref<const std::string&>()) {
            // Returned by value, so the caller's item stays valid when a refresh replaces the
            // cache during its wait.
            return status;
        }
    }
    return std::nullopt;
}

asio::awaitable<void> AddonOperations::handle_skunk_refresh(core::TaskGroup& workers) {
    core::debug("DEBUG SC: Starting Async Refresh...");
    const auto found = co_await core::run_on_pool(
        workers, "Skunkcrafts refresh",
        [this](const std::stop_token& stop) { return do_skunk_refresh_sync(stop); });
    // No result from the pool means no broadcast, whereas a result with no items goes on and is
    // sent as an empty list.
    if (!found) {
        co_return;
    }
    const std::vector<SkunkStatus>& items = *found;
    core::debug("DEBUG SC: Refresh done. Found ", items.size(), " items.");
    // Made an array at once, so that an empty result is sent as [] and not as null.
    Json data = Json::array();
    for (const SkunkStatus& status : items) {
        data.push_back(status.to_json());
    }
    if (_deps.broadcast) {
        _deps.broadcast(Json{{"type", "skunk_status"}, {"data", std::move(data)}});
    }
}

// The id is taken by value because a coroutine can outlive the caller's arguments once it is
// suspended.
asio::awaitable<void> AddonOperations::handle_skunk_update(Json item_id, core::TaskGroup& workers) {
    const auto found = _cached_item(item_id);
    const auto manager = SKUNK_MGR.get();
    // The item must come from the last stored refresh, whose download address is used below. An
    // unknown id is only logged.
    if (!found || !manager) {
        core::log("DEBUG SC: Update requested for unknown ID ", id_text(item_id));
        co_return;
    }
    const std::string& name = found->item.name;
    // An add-on's files are never replaced under a running simulator.
    if (_deps.xplane_running && _deps.xplane_running()) {
        core::log("Skunkcrafts: X-Plane is running. Please close it first. (", name,
                  " not updated)");
        co_return;
    }
    core::log("DEBUG SC: Updating ", name, "...");
    // The lambda refers to locals of this coroutine, which stay alive in its frame across the
    // wait.
    const auto updated = co_await core::run_on_pool(
        workers, "Skunkcrafts update", [this, &manager, &found](const std::stop_token& stop) {
            // Files are fetched straight into the add-on's folder, so the whole update counts.
            const core::BusyCounter::Scope writing(_deps.file_work);
            return manager->with_stop(stop).update_plugin(found->item, found->check.dl_url);
        });
    // No result from the pool and a reported failure are treated alike: the cache stays as it was
    // and no refresh follows.
    if (!updated.value_or(false)) {
        core::log("DEBUG SC: Update Failed for ", name);
        co_return;
    }
    core::log("DEBUG SC: Update Success for ", name);
    // Scans again so that the version and has_update of the new files replace the old entry.
    co_await handle_skunk_refresh(workers);
}

asio::awaitable<void> AddonOperations::handle_skunk_toggle_beta(Json item_id, bool enable_beta,
                                                                core::TaskGroup& workers) {
    const auto found = _cached_item(item_id);
    const auto manager = SKUNK_MGR.get();
    if (!found || !manager) {
        co_return;
    }
    core::debug("DEBUG SC: Toggling Beta for ", found->item.name, " to ",
                enable_beta ? "True" : "False");
    // Copied into a local of the coroutine, to which the pool's lambda holds a reference.
    const auto path = found->item.path;
    const auto switched = co_await core::run_on_pool(
        workers, "Skunkcrafts beta switch",
        [&manager, &path, enable_beta] { return manager->toggle_beta(path, enable_beta); });
    if (!switched) {
        co_return;
    }
    // The update checks stored before the switch may no longer apply, so they are made again.
    co_await handle_skunk_refresh(workers);
}

void AddonOperations::register_commands(CommandRouter& router) {
    // This handler calls the object directly, so the object must outlive the router's use of it.
    // The three below go through the functions in the command context instead and do nothing when
    // theirs is not set.
    router.add_handler("install_prereqs",
                       [this](const Json&, const core::ConnectionPtr&,
                              const CommandContext&) -> asio::awaitable<void> {
                           core::debug("DEBUG: Client requested Install All Prerequisites");
                           install_all_missing([] { core::log("Remote Install All Complete"); });
                           co_return;
                       });
    router.add_handler("skunk_refresh",
                       [](const Json&, const core::ConnectionPtr&,
                          const CommandContext& ctx) -> asio::awaitable<void> {
                           if (ctx.handle_skunk_refresh) {
                               ctx.handle_skunk_refresh();
                           }
                           co_return;
                       });
    router.add_handler("skunk_update",
                       [](const Json& message, const core::ConnectionPtr&,
                          const CommandContext& ctx) -> asio::awaitable<void> {
                           // A message without an id is ignored without a reply.
                           if (const Json* id = member(message, "id");
                               id != nullptr && ctx.handle_skunk_update) {
                               ctx.handle_skunk_update(*id);
                           }
                           co_return;
                       });
    router.add_handler("skunk_toggle_beta",
                       [](const Json& message, const core::ConnectionPtr&,
                          const CommandContext& ctx) -> asio::awaitable<void> {
                           const Json* id = member(message, "id");
                           if (id != nullptr && ctx.handle_skunk_toggle_beta) {
                               const Json* beta = member(message, "enable_beta");
                               // A missing enable_beta switches beta off. A boolean is taken as it
                               // is, and for any other value a to_number() result other than 0
                               // switches it on.
                               const bool enable =
                                   beta != nullptr &&
                                   (beta->is_boolean() ? beta->get<bool>() : to_number(*beta) != 0);
                               ctx.handle_skunk_toggle_beta(*id, enable);
                           }
                           co_return;
                       });
}

}  // namespace panelora::service
