#include "service/server/server.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "core/formats/json_reader.hpp"
#include "core/formats/text.hpp"
#include "core/formats/wire_json.hpp"
#include "core/integration/firewall.hpp"
#include "core/net/network_probes.hpp"
#include "core/net/sockets.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/cpu_clock.hpp"
#include "core/runtime/logger.hpp"
#include "service/server/broadcast.hpp"
#include "service/server/command_budget.hpp"
#include "service/server/connection_limits.hpp"
#include "service/server/http_routes.hpp"
#include "service/tasks/discovery.hpp"

namespace panelora::service {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
constexpr int PASSES_BETWEEN_ZOMBIE_CLEANUPS = 15;
constexpr auto SHUTDOWN_GRACE = std::chrono::milliseconds(1500);

// Member names as a list in the form the log has always used: ['command', 'window_id'].
// A client's message may be megabytes long; log lines quote at most this much of it.
constexpr std::size_t MAX_QUOTED_BYTES = 1024;
constexpr std::size_t MAX_REPORTED_ORIGINS = 256;

// A failure's reason as a person reads it: a system error's own text, without the library's
// category, number and source location that what() adds.
std::string plain_reason(const std::exception& failure) {
    if (const auto* system = dynamic_cast<const boost::system::system_error*>(&failure)) {
        return system->code().message();
    }
    return failure.what();
}

std::string member_names(const Json& object) {
    std::ostringstream text;
    text << '[';
    const char* separator = "";
    for (const auto& [name, value] : object.items()) {
        text << separator << '\'' << name << '\'';
        separator = ", ";
    }
    text << ']';
    return text.str();
}

}  // namespace

// Everything bound to the service loop; created by run() and gone before it returns.
struct Service::Loop {
    // Before the loop itself: the connections' coroutines, destroyed with it, still hand their
    // counts back.
    ConnectionsPerAddress connections;
    PartialMessageBudget partial_messages;
    // Origins refused so far, each reported once (up to a bound, against a flood of names).
    std::set<std::string> refused_origins;

    asio::io_context context{1};
    asio::steady_timer status_timer{context};
    asio::steady_timer drain_timer{context};
    asio::steady_timer listen_retry_timer{context};
    std::optional<tcp::acceptor> acceptor;
    std::set<std::shared_ptr<WebSocketSession>> sessions;
    // Every started session that may still exist. A session leaves `sessions` when its reader
    // ends, while its closing handshake may still be on its way; run() reaches both through this.
    std::vector<std::weak_ptr<WebSocketSession>> started;
    // Blocking work (repository sync, Skunkcrafts refresh and update). Declared last so it is
    // closed first: work still running at the end can still hand its result to the (stopped) loop.
    core::TaskGroup workers;

    Loop(core::WorkerPool& pool, const SessionLimits& limits)
        : connections(limits.max_connections_per_address, limits.count_loopback_connections),
          partial_messages(limits.max_partial_message_bytes),
          workers(pool) {}
};

Service::Service(const core::Config& config, core::State& state,
                 const core::SettingsStore& settings, core::WorkerPool& workers,
                 core::SimulatorProbes probes, SessionLimits limits,
                 const msfs::SimConnectLoader& load_simconnect)
    : _config(config),
      _state(state),
      _settings(settings),
      _workers(workers),
      _limits(limits),
      _origins({host_name()}, config.WS_ALLOWED_ORIGINS),
      _components(config, state, settings, workers, std::move(probes), load_simconnect) {}

Service::~Service() = default;

bool Service::run() {
    _loop = std::make_unique<Loop>(_workers, _limits);
    _start_failed = false;
    _shutting_down = false;
    _state.set_loop(_loop->context.get_executor());
    _components.bind_loop(
        [this](const char* name, asio::awaitable<void> task) { _spawn(name, std::move(task)); },
        _loop->workers);
    asio::co_spawn(_loop->context, server_main(), [this](const std::exception_ptr& failure) {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                core::log("[Server] Service stopped by an unexpected error: ", error.what());
            }
            _start_failed = true;
        }
        _loop->context.stop();
    });
    _loop->context.run();
    // A session still writing when the loop stopped holds the completions of the WebSocket
    // layer's writes, whose operations hold the session: handed back to the loop, they are
    // destroyed with it instead of keeping each other alive.
    for (const auto& weak : _loop->started) {
        if (const auto session = weak.lock()) {
            session->release_pending_writes();
        }
    }

    _state.set_loop(std::nullopt);
    _components.unbind_loop();
    _release_state();
    _loop.reset();
    _ws_port = 0;
    return !_start_failed;
}

void Service::request_stop() {
    _state.SERVER_RUNNING = false;
    if (const auto loop = _state.LOOP()) {
        asio::post(*loop, [this] { _begin_shutdown(); });
    }
}

asio::awaitable<void> Service::server_main() {
    if (!_state.SERVER_RUNNING) {
        co_return;
    }
    _report_port_conflicts();
    _verify_firewall();
    try {
        _components.xplane().setup_udp_socket(_loop->context);
    } catch (const std::exception& error) {
        core::log("[Server] Cannot open the X-Plane socket on UDP port ", _config.MY_PORT, ": ",
                  plain_reason(error));
        _start_failed = true;
        co_return;
    }
    _components.display_streams().open_frame_sender();
    _components.start_tasks([this] { return _ws_port.load(); });
    _components.open_layout_store();
    if (_components.db_manager()) {
        _spawn("Repository sync", _components.sync_repository_later());
    }
    _spawn("WebSocket server", _serve_websocket());
    co_await _status_loop();
    _begin_shutdown();
    co_await _drain_sessions();
}

void Service::_report_port_conflicts() {
    core::PortConflicts conflicts = core::get_all_port_conflicts(_config);
    _state.set_port_conflicts(conflicts);
    if (conflicts.empty()) {
        return;
    }
    const std::string frame(56, '!');
    core::log(frame);
    core::log("CRITICAL: Port Conflict Detected!");
    for (const auto& [port, owner] : conflicts) {
        core::log("  - Port ", port, " is already used by: ", owner);
    }
    core::log("The server may not function correctly until these ports are freed.");
    core::log(frame);
}

void Service::_verify_firewall() {
    const Json verify = _settings.get_reg_value("VerifyFirewall", 1);
    const bool enabled = verify.is_number() ? verify.get<double>() != 0 : verify != Json(false);
    if (enabled) {
        core::check_firewall_status(_config, _settings);
    } else {
        core::log("[Firewall] Verification skipped (disabled in settings).");
    }
}

void Service::_spawn(const char* name, asio::awaitable<void> task) {
    asio::co_spawn(_loop->context, std::move(task), [name](const std::exception_ptr& failure) {
        if (!failure) {
            return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            core::log("[Server] ", name, " stopped: ", error.what());
        } catch (...) {
            core::log("[Server] ", name, " stopped by an unknown failure");
        }
    });
}

boost::system::error_code Service::_open_websocket_server() {
    boost::system::error_code error;
    const auto address = asio::ip::make_address(_config.WS_BIND_ADDRESS, error);
    if (error) {
        return error;
    }
    const tcp::endpoint endpoint(address, _config.WS_PORT);
    auto& acceptor = _loop->acceptor.emplace(_loop->context);
    // Each step only when the one before worked; the first failure is the answer.
    acceptor.open(endpoint.protocol(), error);
    if (!error && !core::net::prepare_listener(acceptor.native_handle())) {
        error.assign(core::net::last_error(), boost::system::system_category());
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    const tcp::endpoint bound = error ? tcp::endpoint() : acceptor.local_endpoint(error);
    if (!error) {
        _ws_port = bound.port();
        core::log("WebSocket Server started on port ", _ws_port.load());
        return error;
    }
    boost::system::error_code ignored;
    acceptor.close(ignored);
    _loop->acceptor.reset();
    return error;
}

asio::awaitable<void> Service::_serve_websocket() {
    const auto retry = core::to_duration(_config.WS_LISTEN_RETRY_SECONDS);
    boost::system::error_code error = _open_websocket_server();
    if (error) {
        // Said once: the retries are silent until one of them works.
        core::log("[Server] Cannot open the WebSocket server on port ", _config.WS_PORT, ": ",
                  error.message(), ". Trying again every ", _config.WS_LISTEN_RETRY_SECONDS,
                  " s until the port is free.");
    }
    while (error) {
        _loop->listen_retry_timer.expires_after(retry);
        const auto [cancelled] = co_await _loop->listen_retry_timer.async_wait(as_result);
        if (cancelled || _shutting_down || !_state.SERVER_RUNNING) {
            co_return;
        }
        error = _open_websocket_server();
        if (error) {
            _follow_websocket_conflict(false);
        }
    }
    _follow_websocket_conflict(true);
    co_await _accept_loop();
}

void Service::_follow_websocket_conflict(bool listening) {
    if (_config.WS_PORT == 0) {
        return;  // an ephemeral port collides with nobody
    }
    core::PortConflicts conflicts = _state.PORT_CONFLICTS();
    const auto entry = std::find_if(conflicts.begin(), conflicts.end(),
                                    [this](const auto& c) { return c.first == _config.WS_PORT; });
    if (listening) {
        if (entry != conflicts.end()) {
            conflicts.erase(entry);
            _state.set_port_conflicts(std::move(conflicts));
        }
        return;
    }
    // Whoever holds the port now; when the look-up cannot tell, the last answer stands.
    if (auto owner = core::get_port_owner(_config.WS_PORT, "tcp")) {
        if (entry != conflicts.end()) {
            entry->second = std::move(*owner);
        } else {
            // The WebSocket port leads the list, as at the start.
            conflicts.emplace(conflicts.begin(), _config.WS_PORT, std::move(*owner));
        }
        _state.set_port_conflicts(std::move(conflicts));
    }
}

asio::awaitable<void> Service::_accept_loop() {
    // Out of descriptors, the waiting connection stays in the backlog and the acceptor reports
    // it again at once: without a pause the loop would spin until a descriptor is freed.
    constexpr auto FIRST_PAUSE = std::chrono::milliseconds(100);
    constexpr auto LONGEST_PAUSE = std::chrono::seconds(1);
    asio::steady_timer pause(_loop->context);
    std::chrono::milliseconds next_pause{0};
    while (_loop->acceptor && _loop->acceptor->is_open()) {
        auto [error, socket] = co_await _loop->acceptor->async_accept(as_result);
        if (error == asio::error::no_descriptors ||
            error == boost::system::errc::too_many_files_open_in_system) {
            if (next_pause.count() == 0) {
                core::log("[Server] Out of file descriptors; pausing new connections");
                next_pause = FIRST_PAUSE;
            }
            pause.expires_after(next_pause);
            co_await pause.async_wait(as_result);
            next_pause = std::min<std::chrono::milliseconds>(next_pause * 2, LONGEST_PAUSE);
            continue;
        }
        if (error) {
            if (error == asio::error::operation_aborted || !_state.SERVER_RUNNING) {
                co_return;
            }
            continue;  // a connection that failed before it was accepted
        }
        if (next_pause.count() != 0) {
            core::log("[Server] File descriptors available again; accepting new connections");
            next_pause = std::chrono::milliseconds(0);
        }
        _spawn("Client connection", client_handler(std::move(socket)));
    }
}

std::size_t Service::session_count() const {
    return _loop ? _loop->sessions.size() : 0;
}

asio::awaitable<void> Service::_status_loop() {
    int passes = 0;
    while (_state.SERVER_RUNNING) {
        _components.broadcast(_components.status_message());
        if (++passes >= PASSES_BETWEEN_ZOMBIE_CLEANUPS) {
            cleanup_zombie_clients(_state);
            passes = 0;
        }
        _loop->status_timer.expires_after(core::to_duration(_config.STATUS_INTERVAL_SECONDS));
        co_await _loop->status_timer.async_wait(as_result);
    }
}

asio::awaitable<void> Service::client_handler(tcp::socket socket) {
    boost::system::error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    if (error) {
        co_return;  // gone already
    }
    // Held until the connection is over, whatever it becomes.
    const auto hold = _loop->connections.admit(peer.address());
    if (!hold) {
        // Answered at once, so a tablet shows an error instead of waiting.
        co_await refuse_connection(std::move(socket), http::status::service_unavailable);
        co_return;
    }
    // A browser first loads the cockpit page over plain HTTP on the same port.
    auto upgrade = co_await serve_plain_http(
        std::move(socket), _limits.handshake_timeout,
        [this](const HttpRequest& request) { return _check_upgrade(request); });
    if (!upgrade) {
        co_return;
    }
    auto session = std::make_shared<WebSocketSession>(std::move(upgrade->socket), _limits,
                                                      &_loop->partial_messages);
    if (!co_await session->handshake(upgrade->request)) {
        co_return;
    }
    core::log("New client connected");
    cleanup_zombie_clients(_state);

    const Json greeting = {{"type", "server_version"}, {"version", _config.VERSION}};
    if (!co_await session->write_now(core::to_wire_json(greeting))) {
        co_return;
    }
    session->start([&state = _state](const std::shared_ptr<WebSocketSession>& failed) {
        if (state.remove_client(failed)) {
            core::log("Client removed (broadcast failure)");
        }
    });
    _state.add_client(session);
    _loop->sessions.insert(session);
    std::erase_if(_loop->started, [](const auto& weak) { return weak.expired(); });
    _loop->started.push_back(session);
    if (_shutting_down) {
        session->close();
    }

    co_await _serve_commands(session);

    disconnect_cleanup(_state, session, &_components.display_streams());
    _loop->sessions.erase(session);
    if (_shutting_down && _loop->sessions.empty()) {
        _loop->drain_timer.cancel();
    }
}

http::status Service::_check_upgrade(const HttpRequest& request) {
    const auto origin = request.find(http::field::origin);
    const auto host = request.find(http::field::host);
    const auto text = [](boost::beast::string_view value) {
        return std::string_view(value.data(), value.size());
    };
    const std::optional<std::string_view> origin_text =
        origin == request.end() ? std::nullopt : std::optional(text(origin->value()));
    if (_origins.allows(origin_text,
                        host == request.end() ? std::string_view() : text(host->value()))) {
        return http::status::ok;
    }
    auto& reported = _loop->refused_origins;
    if (reported.size() < MAX_REPORTED_ORIGINS) {
        std::string quoted = core::clipped(*origin_text, MAX_QUOTED_BYTES);
        if (reported.insert(quoted).second) {
            core::log("[Server] Refused a WebSocket connection from a page of ", quoted,
                      " (not this server's own page)");
            if (reported.size() == MAX_REPORTED_ORIGINS) {
                core::log("[Server] Further refused origins are not reported");
            }
        }
    }
    return http::status::forbidden;
}

asio::awaitable<void> Service::_serve_commands(std::shared_ptr<WebSocketSession> session) {
    using Clock = CommandBudget::Clock;
    CommandBudget budget({.per_second = _limits.command_budget_per_second,
                          .burst = _limits.command_budget_burst,
                          .min_cost = _limits.command_min_cost},
                         Clock::now());
    // The next command waits while replies to earlier ones pile up unread: a client that sends
    // commands and never reads is held back here, and closed once its writer stalls.
    while (co_await session->wait_for_room()) {
        if (const auto pause = budget.wait_before_next(Clock::now()); pause.count() > 0) {
            if (!co_await session->pause_reading(pause)) {
                break;
            }
        }
        const auto text = co_await session->read_message();
        if (!text) {
            break;
        }
        // The loop thread's own time: a handler that waits (a pause, a worker) costs nothing
        // while it waits, beyond what the loop does for others meanwhile.
        const auto started = core::thread_cpu_time();
        co_await _handle_message(*text, session);
        budget.charge(core::thread_cpu_time() - started, Clock::now());
    }
}

asio::awaitable<void> Service::_handle_message(const std::string& text,
                                               const std::shared_ptr<WebSocketSession>& session) {
    try {
        const Json message = core::read_json(text);
        if (!message.is_object() || !message.contains("command")) {
            co_return;
        }
        const Json& command = message["command"];
        if (!command.is_string()) {
            throw std::invalid_argument("command must be a text");
        }
        const std::string& key = command.get_ref<const std::string&>();
        core::debug("DEBUG: Received App Command: ", core::clipped(key, MAX_QUOTED_BYTES),
                    ", payload keys: ", core::clipped(member_names(message), MAX_QUOTED_BYTES));
        const CommandContext ctx = _components.make_context();
        co_await _components.router().route(key, message, session, ctx);
    } catch (const std::exception& error) {
        core::log("Error processing command: ", core::clipped(error.what(), MAX_QUOTED_BYTES));
    }
}

void Service::_begin_shutdown() {
    if (!_loop || _shutting_down) {
        return;
    }
    _shutting_down = true;
    _state.SERVER_RUNNING = false;
    _loop->status_timer.cancel();
    _loop->listen_retry_timer.cancel();
    if (_loop->acceptor) {
        boost::system::error_code ignored;
        _loop->acceptor->close(ignored);
    }
    for (const auto& session : _loop->sessions) {
        session->close();
    }
    _components.display_streams().stop();
    if (const auto socket = _state.sock.get()) {
        boost::system::error_code ignored;
        socket->close(ignored);  // ends the telemetry reader
    }
}

asio::awaitable<void> Service::_drain_sessions() {
    if (_loop->sessions.empty()) {
        co_return;
    }
    _loop->drain_timer.expires_after(SHUTDOWN_GRACE);
    co_await _loop->drain_timer.async_wait(as_result);
}

void Service::_release_state() {
    for (const auto& client : _state.CONNECTED_CLIENTS()) {
        _state.remove_client(client);
        _state.unsubscribe_everywhere(client);
        _state.remove_udp_texture_client(client);
    }
    if (const auto socket = _state.sock.get()) {
        boost::system::error_code ignored;
        socket->close(ignored);
    }
    _state.sock.store(nullptr);
    _components.display_streams().close_frame_sender();
}

}  // namespace panelora::service
