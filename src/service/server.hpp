#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "core/config.hpp"
#include "core/host_probes.hpp"
#include "core/http_client.hpp"
#include "core/settings_store.hpp"
#include "core/state.hpp"
#include "core/worker_pool.hpp"
#include "layouts/aircraft_repo.hpp"
#include "layouts/database_manager.hpp"
#include "layouts/scrambling.hpp"
#include "msfs/msfs.hpp"
#include "msfs/simconnect.hpp"
#include "service/addon_operations.hpp"
#include "service/client_cleanup.hpp"
#include "service/display_streams.hpp"
#include "service/routing.hpp"
#include "service/simulator_commands.hpp"
#include "service/websocket_session.hpp"
#include "xplane/installation.hpp"
#include "xplane/subscription_manager.hpp"
#include "xplane/telemetry_reader.hpp"
#include "xplane/xplane_link.hpp"

namespace panelora::service {

// The network service: one event loop on the thread that calls run(), holding the X-Plane
// socket, the frame sender socket, the periodic tasks, the WebSocket server and its clients.
//
// Threads: run() owns the loop; every member below is touched on that thread only, except
// request_stop() and ws_port(), which any thread may call. Other threads hand work over through
// state.LOOP().
class Service {
  public:
    // `workers` runs the service's blocking work and outlives the service. `load_simconnect`
    // gives the machine's SimConnect client (null: none, MSFS support off); tests hand in a
    // stand-in.
    Service(const core::Config& config, core::State& state, const core::SettingsStore& settings,
            core::WorkerPool& workers, core::SimulatorProbes probes = {}, SessionLimits limits = {},
            const msfs::SimConnectLoader& load_simconnect = msfs::load_simconnect_client);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Starts the service and serves until request_stop() (or SERVER_RUNNING turning false).
    // Returns false when the start failed: a port the service needs could not be bound.
    bool run();
    // Ends run(): every client gets a close frame, and run() returns within about 1.5 s.
    void request_stop();
    // The WebSocket port once the server listens (the ephemeral one when WS_PORT is 0), else 0.
    std::uint16_t ws_port() const { return _ws_port.load(); }

    // The main window's prerequisites installer, shared with the service; before run(). Without
    // one the service makes its own when its subscription manager starts.
    void use_prerequisites_manager(std::shared_ptr<addons::PrerequisitesManager> manager) {
        _addons.use_prerequisites_manager(std::move(manager));
    }
    AddonOperations& addons() { return _addons; }

    CommandRouter& router() { return _router; }
    xplane::XplaneLink& xplane() { return _xplane; }
    DisplayStreams& display_streams() { return _streams; }
    xplane::TelemetryReader& telemetry_reader() { return _reader; }
    const xplane::SubscriptionManager& subscription_manager() const { return _subscriptions; }

    // The WebSocket connections the service holds, from acceptance to the end of their clean-up
    // (greeted or not yet in the client set). Service thread only; 0 while not running.
    std::size_t session_count() const;

    // The layout store, when its file was found at start; null otherwise for the whole run.
    std::shared_ptr<layouts::DatabaseManager> db_manager() const { return DB_MANAGER.get(); }

    // The context record handed to a command handler.
    CommandContext make_context();
    // The status clients get every 2 s: {"status": ...} plus "webfmc_ip" while WebFMC is seen.
    Json status_message() const;

  private:
    struct Loop;

    boost::asio::awaitable<void> server_main();
    void _report_port_conflicts();
    void _verify_firewall();
    void _start_tasks();
    // Runs a task of the service on the loop; a failure that escapes it is logged, never thrown
    // out of the loop.
    void _spawn(const char* name, boost::asio::awaitable<void> task);
    void _open_layout_store();
    boost::asio::awaitable<void> _sync_repository_later();
    // Runs the repository sync on the worker pool; the loop goes on meanwhile.
    boost::asio::awaitable<layouts::RepoSyncResult> _sync_repository(
        const layouts::DatabaseManager& store);
    // The layout store's panel type for an aircraft, when it has a layout with one. Any thread.
    std::optional<std::string> _layout_type(const std::string& aircraft_id) const;
    void _open_websocket_server();
    boost::asio::awaitable<void> _accept_loop();
    boost::asio::awaitable<void> _status_loop();
    boost::asio::awaitable<void> client_handler(boost::asio::ip::tcp::socket socket);
    boost::asio::awaitable<void> _handle_message(const std::string& text,
                                                 const std::shared_ptr<WebSocketSession>& session);
    void _begin_shutdown();
    boost::asio::awaitable<void> _drain_sessions();
    void _release_state();
    bool _xp_active() const;
    bool _msfs_bridge_available() const { return MSFS_LIB_AVAILABLE; }
    bool _msfs_bridge_connected() const;
    // MSFS is the simulator commands go to, unless X-Plane counts as active.
    bool _msfs_active() const;
    const std::shared_ptr<msfs::MsfsHelper>& _msfs_helper() const { return MSFS_HELPER; }

    const core::Config& _config;
    core::State& _state;
    const core::SettingsStore& _settings;
    core::WorkerPool& _workers;
    core::SimulatorProbes _probes;
    SessionLimits _limits;
    std::shared_ptr<msfs::SimConnectClient> _simconnect;
    bool MSFS_LIB_AVAILABLE = false;
    // The MSFS bridge: used by the MSFS task and the commands, both on the service loop.
    std::shared_ptr<msfs::MsfsHelper> MSFS_HELPER;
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
    SimulatorControl _control;
    std::unique_ptr<Loop> _loop;
    std::atomic<std::uint16_t> _ws_port{0};
    bool _start_failed = false;
    bool _shutting_down = false;
};

}  // namespace panelora::service
