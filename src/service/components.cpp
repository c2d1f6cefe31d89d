/*
 * Builds the parts of the service, connects them through small callbacks and registers the command
 * handlers on the router. While a loop is bound, periodic tasks and add-on jobs start through its
 * spawner and the repository sync runs on its worker group; without one they do not run. The
 * layout store is opened separately and may be absent, so its users check for null. Per command,
 * make_context() gathers which simulator is active, the aircraft and the helpers a handler may
 * use.
 */
#include "service/components.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>

#include "core/runtime/clock.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/pool_await.hpp"
#include "msfs/msfs_broadcaster.hpp"
#include "service/handlers/layout_commands.hpp"
#include "service/handlers/panel_autoscan.hpp"
#include "service/handlers/xplane_fallback.hpp"
#include "service/server/broadcast.hpp"
#include "service/tasks/discovery.hpp"
#include "service/tasks/webfmc_probe.hpp"

namespace panelora::service {

namespace asio = boost::asio;

namespace {
constexpr double XPLANE_PACKET_FRESHNESS = 10.0;
}  // namespace

// Members are built in the order of their declaration, which matters here: the SimConnect client
// comes before the flag and the helper made from it. The callbacks capture `this`, and some reach
// members built later, such as _desktop_link from the telemetry reader, so no part may call them
// from its constructor. Without a loader or library the client is null, and the MSFS helper is
// still created.
ServiceComponents::ServiceComponents(const core::Config& config, core::State& state,
                                     const core::SettingsStore& settings, core::WorkerPool& workers,
                                     core::SimulatorProbes probes,
                                     const msfs::SimConnectLoader& load_simconnect)
    : _config(config),
      _state(state),
      _probes(std::move(probes)),
      _simconnect(load_simconnect ? load_simconnect() : nullptr),
      MSFS_LIB_AVAILABLE(_simconnect != nullptr),
      MSFS_HELPER(std::make_shared<msfs::MsfsHelper>(_simconnect)),
      _scrambler(config.deployment.XOR_KEY),
      _http(core::http_options_from(config)),
      _xplane(config, state),
      _installation(config, state, settings),
      _addons(config, workers,
              {.resolve_xplane_path = [this] { return _installation.resolve_xplane_path(); },
               .xplane_running = [this] { return _probes.xplane_running(); },
               .broadcast = [this](const Json& message) { broadcast(message); },
               .file_work = &state.addon_file_work}),
      _reader(config, state,
              {.broadcast = [this](const Json& message) { broadcast(message); },
               .layout_type = [this](const std::string& key) { return _layout_type(key); },
               .texture_link_running =
                   [this] { return _desktop_link.running && _desktop_link.running(); },
               .stop_texture_link =
                   [this] {
                       // The hooks are empty when there is no desktop, and calling an empty
                       // std::function throws.
                       if (_desktop_link.stop) {
                           _desktop_link.stop();
                       }
                   },
               .reset_texture_link =
                   [this] {
                       if (_desktop_link.reset) {
                           _desktop_link.reset();
                       }
                   },
               .running_xplane_folder = [this] { return _installation.get_xplane_path(); }}),
      _subscriptions(config, state, _xplane, _probes,
                     {.on_start = [this] { _addons.create_managers(); },
                      .broadcast = [this](const Json& message) { broadcast(message); },
                      .prereq_status = [this] { return _addons.prereq_status(); },
                      .msfs_connected = [this] { return _msfs_active(); }}),
      _router(_xplane),
      _streams(config, state, _probes, _installation,
               [this](const std::string& aircraft) { return _layout_type(aircraft); }),
      _simulator_commands{
          .config = config,
          .state = state,
          .xplane = _xplane,
          .installation = _installation,
          .msfs = {.connected = [this] { return MSFS_HELPER->connected(); },
                   .set_payload = [this](double kilograms) { MSFS_HELPER->set_payload(kilograms); },
                   .set_fuel = [this](double kilograms) { MSFS_HELPER->set_fuel(kilograms); },
                   .set_simvar = [this](const std::string& type,
                                        double value) { MSFS_HELPER->set_simvar(type, value); }},
          .plugin_command = [this](const std::string& line) {
              _streams.receiver().send_command(line);
          }} {
    // Comes last because the handlers are given references to parts that must all exist by now.
    _register_commands();
}

// Hands the router to each group of handlers in turn. The callbacks and references given here
// point into this object, so the router must not be used after it is gone.
void ServiceComponents::_register_commands() {
    register_simulator_commands(_router, _simulator_commands);
    _addons.register_commands(_router);
    _streams.register_commands(_router);
    register_layout_commands(_router,
                             {.global_layout_file = global_layout_file(_config),
                              .export_dir = layout_export_dir(_config),
                              .max_global_layout_bytes = _config.MAX_GLOBAL_LAYOUT_BYTES,
                              .sync_repository = [this](const layouts::DatabaseManager& store) {
                                  return _sync_repository(store);
                              }});
    register_autoscan_command(
        _router,
        {.config = _config, .state = _state, .xplane = _xplane, .installation = _installation});
    // Both routes work from the command's key. The X-Plane one also gets the aircraft and the
    // reader's family memory, while the message itself is not used.
    _router.set_simulator_routes(
        {.xplane_fallback =
             [this](const std::string& key, const Json&, const std::string& aircraft) {
                 handle_xplane_fallback(_xplane, _state, _reader.family_memory(), key, aircraft);
             },
         .msfs_command = [this](const std::string& key) { MSFS_HELPER->send_command(key); }});
}

// Must come before start_tasks(), which does nothing without a spawner. The task group is only
// borrowed and has to live until unbind_loop().
void ServiceComponents::bind_loop(TaskSpawner spawn, core::TaskGroup& tasks) {
    _spawner = std::move(spawn);
    _tasks = &tasks;
}

// From here on _spawn() drops its tasks, the repository sync answers with its "busy" result, and
// new contexts carry no add-on handlers.
void ServiceComponents::unbind_loop() {
    _spawner = nullptr;
    _tasks = nullptr;
    _streams.release_loop();
}

// Without a bound loop the coroutine is destroyed before it has run a single step.
void ServiceComponents::_spawn(const char* name, asio::awaitable<void> task) const {
    if (_spawner) {
        _spawner(name, std::move(task));
    }
}

void ServiceComponents::broadcast(const Json& message) const {
    broadcast_to_clients(_state, message);
}

// The port is passed as a function because it is not known until the server listens; the
// broadcaster can ask for it later.
void ServiceComponents::start_tasks(std::function<std::uint16_t()> ws_port) {
    _spawn("Discovery broadcaster", discovery_broadcaster(_config, _state, std::move(ws_port)));
    _spawn("Telemetry reader", _reader.run());
    _spawn("X-Plane manager", _subscriptions.run());
    _spawn("MSFS broadcaster",
           msfs::msfs_broadcaster(_config, _state, _probes, MSFS_HELPER,
                                  [this](const Json& record) { broadcast(record); }));
    _spawn("WebFMC probe", webfmc_discovery(_config, _state, _probes));
}

void ServiceComponents::open_layout_store() {
    // Only a store that has been opened ends the search here. After a missing file or a failed
    // opening the pointer is still null, and another call would look again.
    if (DB_MANAGER.get()) {
        return;  // looked for once per run of the program
    }
    const auto plugin_dir = _installation.get_rez_plugin_dir();
    if (!plugin_dir) {
        core::log("[Server] Could not determine plugin directory for Database.");
        return;
    }
    const std::filesystem::path db_path = *plugin_dir / "Aircraft" / "aircraft_layouts.db";
    std::error_code error;
    // With an error code exists() does not throw; a path that cannot be examined counts as not
    // found.
    if (!std::filesystem::exists(db_path, error)) {
        core::log("[Server] Database not found at ", db_path.string(),
                  ". Skipping DB Init (waiting for plugin install).");
        return;
    }
    try {
        // The store is published only after its constructor has succeeded. If that throws,
        // DB_MANAGER stays null and the service goes on without layouts.
        DB_MANAGER.store(std::make_shared<layouts::DatabaseManager>(db_path, _scrambler));
        core::log("[Server] Database initialized at ", db_path.string());
    } catch (const std::exception& failure) {
        core::log("[Server] Database Initialization Failed: ", failure.what());
    }
}

asio::awaitable<void> ServiceComponents::sync_repository_later() {
    asio::steady_timer delay(co_await asio::this_coro::executor,
                             core::to_duration(_config.REPO_SYNC_DELAY_SECONDS));
    co_await delay.async_wait(asio::use_awaitable);
    // Looked up after the delay, so a store opened in the meantime is used. The local shared_ptr
    // keeps it alive while _sync_repository() works with the reference.
    if (const auto store = DB_MANAGER.get()) {
        co_await _sync_repository(*store);
    }
}

asio::awaitable<layouts::RepoSyncResult> ServiceComponents::_sync_repository(
    const layouts::DatabaseManager& store) {
    // Stays empty when no loop is bound or the pool returns no result; the caller then gets a
    // failed result instead of an exception.
    std::optional<layouts::RepoSyncResult> result;
    if (_tasks != nullptr) {
        // The worker uses `store` by reference while this coroutine is suspended, so the caller
        // has to keep the store alive until the await ends. The stop token goes into the HTTP
        // client so that a shutdown can end the transfer.
        result = co_await core::run_on_pool(
            *_tasks, "Repository sync", [&store, this](const std::stop_token& stop) {
                return layouts::fetch_and_update_aircraft_repo(
                    store, _http.with_stop(stop), _config.deployment.AIRCRAFT_REPO_URL);
            });
    }
    co_return result ? std::move(*result)
                     : layouts::RepoSyncResult{false, "Server busy or shutting down"};
}

std::optional<std::string> ServiceComponents::_layout_type(const std::string& aircraft_id) const {
    // The local copy of the pointer keeps the store alive during the lookup, whichever thread
    // calls.
    const auto store = DB_MANAGER.get();
    if (!store) {
        return std::nullopt;
    }
    // A missing layout, one that is not an object, and a "type" that is absent or not a string all
    // give nullopt, so callers need to handle only one case.
    const auto layout = store->get_layout(aircraft_id);
    if (!layout || !layout->is_object()) {
        return std::nullopt;
    }
    const auto type = layout->find("type");
    if (type == layout->end() || !type->is_string()) {
        return std::nullopt;
    }
    return type->get<std::string>();
}

// X-Plane is looked at first and wins when both simulators run. For MSFS, "connected" means that
// the process runs and the library was loaded, not that a connection is open; without the library
// the status is "error". Recent packets do not count here, unlike in _xp_active().
Json ServiceComponents::status_message() const {
    std::string status = "waiting_for_sim";
    if (_probes.xplane_running()) {
        status = "connected";
    } else if (_probes.msfs_running()) {
        status = MSFS_LIB_AVAILABLE ? "connected" : "error";
    }
    Json message = {{"status", status}};
    if (_state.WEBFMC_DETECTED) {
        // The key is present even when the address is not known yet; it is then an empty string.
        message["webfmc_ip"] = _state.WEBFMC_IP.get().value_or("");
    }
    return message;
}

bool ServiceComponents::_xp_active() const {
    const double last_packet = _state.LAST_XPLANE_PACKET_TIME;
    // A time of 0 stands for no packet so far. Without that test, a monotonic clock reading 4 s
    // would make 4 - 0 < 10 look like a recent packet. With a last packet at 100 s, X-Plane counts
    // as active at 109.9 s and no longer at 110 s, unless its process runs.
    const bool recent_packet =
        last_packet > 0 && core::monotonic_seconds() - last_packet < XPLANE_PACKET_FRESHNESS;
    return recent_packet || _probes.xplane_running();
}

// Stricter than the status message: the helper must hold a connection as well.
bool ServiceComponents::_msfs_active() const {
    return _probes.msfs_running() && MSFS_LIB_AVAILABLE && MSFS_HELPER->connected();
}

CommandContext ServiceComponents::make_context() {
    CommandContext ctx;
    // X-Plane takes precedence, and MSFS is asked about only when X-Plane is inactive. With
    // neither active, sim_active_str keeps its default.
    ctx.xp_active = _xp_active();
    if (ctx.xp_active) {
        ctx.sim_active_str = "xplane";
    } else if (_msfs_active()) {
        ctx.sim_active_str = "msfs";
    }
    // The local pointer holds on to one record while its name is looked up, even if a newer one
    // replaces it meanwhile. A name that is missing or not a string leaves current_ac_name at its
    // default.
    const auto plugin_info = _state.LAST_PLUGIN_INFO.load();
    if (const auto name = plugin_info->find("name");
        name != plugin_info->end() && name->is_string()) {
        ctx.current_ac_name = name->get<std::string>();
    }
    _streams.fill_context(ctx);
    // This pointer and the next are borrowed. They stay valid only as long as the components hold
    // the objects, so a handler must not keep them.
    ctx.db_manager = DB_MANAGER.get().get();
    ctx.prereq_mgr = _addons.prereq_mgr().get();
    if (_tasks != nullptr) {
        // The handlers capture the group itself, not the member, so a context must not be used
        // after its loop has been unbound. Without a loop they stay empty.
        core::TaskGroup& tasks = *_tasks;
        // The three add-on handlers only start a task and return at once; its outcome does not
        // come back through the call.
        ctx.handle_skunk_refresh = [this, &tasks] {
            _spawn("Skunkcrafts refresh", _addons.handle_skunk_refresh(tasks));
        };
        ctx.handle_skunk_update = [this, &tasks](const Json& item_id) {
            _spawn("Skunkcrafts update", _addons.handle_skunk_update(item_id, tasks));
        };
        ctx.handle_skunk_toggle_beta = [this, &tasks](const Json& item_id, bool enable_beta) {
            _spawn("Skunkcrafts beta switch",
                   _addons.handle_skunk_toggle_beta(item_id, enable_beta, tasks));
        };
    }
    ctx.broadcast_to_clients = [this](const Json& message) { broadcast(message); };
    return ctx;
}

}  // namespace panelora::service
