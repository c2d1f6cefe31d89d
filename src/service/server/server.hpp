#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "core/configuration/config.hpp"
#include "core/configuration/settings_store.hpp"
#include "core/platform/process_probes.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "msfs/simconnect.hpp"
#include "service/components.hpp"
#include "service/server/origin_policy.hpp"
#include "service/server/websocket_session.hpp"

namespace panelora::service {

// The network service: one event loop on the thread that calls run(), holding the X-Plane
// socket, the frame sender socket, the periodic tasks and the WebSocket server with its clients.
// The start sequence, the accepting, the status loop and the shutdown live here; what the service
// is made of is ServiceComponents.
//
// Threads: run() owns the loop; every member below is touched on that thread only, except
// request_stop() and ws_port(), which any thread may call. Other threads hand work over through
// state.LOOP().
class Service {
  public:
    // `workers` runs the service's blocking work and outlives the service. `load_simconnect`
    // gives the machine's SimConnect client (null: none, MSFS support off); tests hand in a
    // stand-in.
    Service(
        const core::Config& config, core::State& state, const core::SettingsStore& settings,
        core::WorkerPool& workers, core::SimulatorProbes probes = {}, SessionLimits limits = {},
        const msfs::SimConnectLoader& load_simconnect = [] {
            return msfs::load_simconnect_client();
        });
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Starts the service and serves until request_stop() (or SERVER_RUNNING turning false).
    // Returns false when the start failed: the X-Plane port could not be bound. A WebSocket port
    // that another program holds does not stop the start: the service runs without clients and
    // listens as soon as the port is free (every WS_LISTEN_RETRY_SECONDS).
    bool run();
    // Ends run(): every client gets a close frame, and run() returns within about 1.5 s.
    void request_stop();
    // The WebSocket port once the server listens (the ephemeral one when WS_PORT is 0), else 0.
    std::uint16_t ws_port() const { return _ws_port.load(); }

    // The parts of the service, for the desktop window's tools and for tests.
    ServiceComponents& components() { return _components; }

    // The WebSocket connections the service holds, from acceptance to the end of their clean-up
    // (greeted or not yet in the client set). Service thread only; 0 while not running.
    std::size_t session_count() const;

  private:
    struct Loop;

    boost::asio::awaitable<void> server_main();
    void _report_port_conflicts();
    void _verify_firewall();
    // Runs a task of the service on the loop; a failure that escapes it is logged, never thrown
    // out of the loop.
    void _spawn(const char* name, boost::asio::awaitable<void> task);
    // Listens on WS_PORT; the failure's error otherwise.
    boost::system::error_code _open_websocket_server();
    // Listens on WS_PORT, trying again while it is held, then accepts clients.
    boost::asio::awaitable<void> _serve_websocket();
    // Keeps the WebSocket port's entry of the state's conflict list current: gone once the
    // server listens, else naming whoever holds the port now.
    void _follow_websocket_conflict(bool listening);
    boost::asio::awaitable<void> _accept_loop();
    boost::asio::awaitable<void> _status_loop();
    boost::asio::awaitable<void> client_handler(boost::asio::ip::tcp::socket socket);
    // Whether a WebSocket handshake may go on (the page's origin), or its refusal.
    boost::beast::http::status _check_upgrade(const HttpRequest& request);
    // Reads and handles one client's commands until the connection ends, within its budget.
    boost::asio::awaitable<void> _serve_commands(std::shared_ptr<WebSocketSession> session);
    boost::asio::awaitable<void> _handle_message(const std::string& text,
                                                 const std::shared_ptr<WebSocketSession>& session);
    void _begin_shutdown();
    boost::asio::awaitable<void> _drain_sessions();
    void _release_state();

    const core::Config& _config;
    core::State& _state;
    const core::SettingsStore& _settings;
    core::WorkerPool& _workers;
    SessionLimits _limits;
    OriginPolicy _origins;
    ServiceComponents _components;
    std::unique_ptr<Loop> _loop;
    std::atomic<std::uint16_t> _ws_port{0};
    bool _start_failed = false;
    bool _shutting_down = false;
};

}  // namespace panelora::service
