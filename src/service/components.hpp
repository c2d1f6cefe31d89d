#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/configuration/config.hpp"
#include "core/configuration/settings_store.hpp"
#include "core/net/http_client.hpp"
#include "core/platform/process_probes.hpp"
#include "core/runtime/shared_record.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "layouts/aircraft_repo.hpp"
#include "layouts/database_manager.hpp"
#include "layouts/scrambling.hpp"
#include "msfs/msfs.hpp"
#include "msfs/simconnect.hpp"
#include "service/handlers/addon_operations.hpp"
#include "service/handlers/simulator_commands.hpp"
#include "service/server/routing.hpp"
#include "service/streams/display_streams.hpp"
#include "xplane/installation.hpp"
#include "xplane/subscription_manager.hpp"
#include "xplane/telemetry_reader.hpp"
#include "xplane/xplane_link.hpp"

namespace panelora::service {

// The desktop's texture link as the aircraft-change reset reaches it: whether it runs, its stop,
// and its reset (its owner starts it again for the windows that still hold it).
struct DesktopLinkHooks {
    std::function<bool()> running;
    std::function<void()> stop;
    std::function<void()> reset;
};

// Starts a task of the service on its loop; a failure that escapes the task is logged by name.
using TaskSpawner = std::function<void(const char* name, boost::asio::awaitable<void> task)>;

// What the service is made of, and how the parts are wired to one another: the X-Plane link and
// installation, the telemetry reader and subscription manager, display streaming, the add-on
// operations, the MSFS bridge, the layout store and the command router with every handler. All of
// them broadcast through the one function broadcast() below. The server (server.hpp) runs them
// on its loop and adds the WebSocket side.
//
// Threads: built and destroyed by the thread that owns the service; everything else runs on the
// service loop unless a part's own comment says otherwise. bind_loop() hands in the loop's task
// spawner and worker group for the time one run of the loop lasts.
class ServiceComponents {
  public:
    ServiceComponents(const core::Config& config, core::State& state,
                      const core::SettingsStore& settings, core::WorkerPool& workers,
                      core::SimulatorProbes probes, const msfs::SimConnectLoader& load_simconnect);
    ServiceComponents(const ServiceComponents&) = delete;
    ServiceComponents& operator=(const ServiceComponents&) = delete;

    // The loop's way to start tasks and its group of blocking work, while it runs.
    void bind_loop(TaskSpawner spawn, core::TaskGroup& tasks);
    void unbind_loop();

    // Where X-Plane is installed, as every part of the program finds it. Any thread.
    const xplane::XplaneInstallation& installation() const { return _installation; }

    // Sends a text message to every client: the one broadcast every part uses.
    void broadcast(const Json& message) const;

    // The five periodic tasks, in their order: discovery (announcing `ws_port`, 0 until the
    // server listens), the telemetry reader, the subscription manager, the MSFS task and the
    // WebFMC probe.
    void start_tasks(std::function<std::uint16_t()> ws_port);
    // Opens the layout store when its file exists; looked for once per run of the program.
    void open_layout_store();
    // The repository sync after the start-up delay, when the layout store was opened.
    boost::asio::awaitable<void> sync_repository_later();

    // The status clients get every 2 s: {"status": ...} plus "webfmc_ip" while WebFMC is seen.
    Json status_message() const;
    // The context record handed to a command handler.
    CommandContext make_context();

    // The layout store, when its file was found at start; null otherwise for the whole run.
    std::shared_ptr<layouts::DatabaseManager> db_manager() const { return DB_MANAGER.get(); }
    // The main window's prerequisites installer, shared with the service; before the start.
    // Without one the service makes its own when its subscription manager starts.
    void use_prerequisites_manager(std::shared_ptr<addons::PrerequisitesManager> manager) {
        _addons.use_prerequisites_manager(std::move(manager));
    }

    // The desktop's own texture link (the one its windows use), stopped and reset by the
    // telemetry reader when the aircraft changes; before the start, and empty again once the
    // service has stopped. Headless there is none.
    void use_desktop_texture_link(DesktopLinkHooks hooks) { _desktop_link = std::move(hooks); }

    CommandRouter& router() { return _router; }
    xplane::XplaneLink& xplane() { return _xplane; }
    DisplayStreams& display_streams() { return _streams; }
    AddonOperations& addons() { return _addons; }
    xplane::TelemetryReader& telemetry_reader() { return _reader; }
    const xplane::SubscriptionManager& subscription_manager() const { return _subscriptions; }

  private:
    // Runs the repository sync on the worker pool; the loop goes on meanwhile.
    boost::asio::awaitable<layouts::RepoSyncResult> _sync_repository(
        const layouts::DatabaseManager& store);
    // The layout store's panel type for an aircraft, when it has a layout with one. Any thread.
    std::optional<std::string> _layout_type(const std::string& aircraft_id) const;
    void _register_commands();
    void _spawn(const char* name, boost::asio::awaitable<void> task) const;
    // X-Plane counts as active: its process runs, or it sent a datagram in the last 10 s.
    bool _xp_active() const;
    // MSFS is the simulator commands go to, unless X-Plane counts as active.
    bool _msfs_active() const;

    const core::Config& _config;
    core::State& _state;
    core::SimulatorProbes _probes;
    std::shared_ptr<msfs::SimConnectClient> _simconnect;
    const bool MSFS_LIB_AVAILABLE;
    // The MSFS bridge: used by the MSFS task and the commands, both on the service loop.
    const std::shared_ptr<msfs::MsfsHelper> MSFS_HELPER;
    const layouts::Scrambler _scrambler;
    const core::HttpClient _http;
    // Set once at start; read from the loop, the texture link thread and worker threads.
    core::SharedRecord<std::shared_ptr<layouts::DatabaseManager>> DB_MANAGER;
    xplane::XplaneLink _xplane;
    xplane::XplaneInstallation _installation;
    AddonOperations _addons;
    xplane::TelemetryReader _reader;
    xplane::SubscriptionManager _subscriptions;
    CommandRouter _router;
    DisplayStreams _streams;
    SimulatorCommandDeps _simulator_commands;
    TaskSpawner _spawner;
    core::TaskGroup* _tasks = nullptr;
    DesktopLinkHooks _desktop_link;
};

}  // namespace panelora::service
