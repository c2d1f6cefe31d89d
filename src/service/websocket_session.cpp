#include "service/websocket_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "core/logger.hpp"

namespace panelora::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// While corked, the kernel sends only full segments: a burst of queued messages leaves in a few
// packets instead of one each, which on a busy server is most of the cost of a delivery.
void set_cork(asio::ip::tcp::socket& socket, bool on) {
    const int value = on ? 1 : 0;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

}  // namespace

WebSocketSession::WebSocketSession(asio::ip::tcp::socket socket, SessionLimits limits)
    : _ws(std::move(socket)),
      _limits(limits),
      _writer_wake(_ws.get_executor()),
      _pong_wait(_ws.get_executor()) {
    boost::system::error_code error;
    auto& tcp = beast::get_lowest_layer(_ws);
    tcp.set_option(asio::ip::tcp::no_delay(true), error);
    const auto peer = tcp.remote_endpoint(error);
    _remote_address = error ? std::string() : peer.address().to_string();
}

WebSocketSession::~WebSocketSession() = default;

asio::awaitable<bool> WebSocketSession::handshake() {
    _ws.set_option(websocket::stream_base::timeout{_limits.handshake_timeout,
                                                   websocket::stream_base::none(), false});
    _ws.read_message_max(_limits.max_message_bytes);
    const auto [error] = co_await _ws.async_accept(as_result);
    co_return !error;
}

asio::awaitable<bool> WebSocketSession::write_now(const std::string& text) {
    _ws.text(true);
    const auto [error, written] = co_await _ws.async_write(asio::buffer(text), as_result);
    co_return !error;
}

void WebSocketSession::start(FailureHandler on_write_failure) {
    _on_write_failure = std::move(on_write_failure);
    std::weak_ptr<WebSocketSession> weak = weak_from_this();
    _ws.control_callback([weak](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::pong) {
            return;
        }
        if (const auto self = weak.lock()) {
            self->_awaiting_pong = false;
            self->_pong_wait.cancel();
        }
    });
    asio::co_spawn(_ws.get_executor(), _write_loop(shared_from_this()), asio::detached);
    asio::co_spawn(_ws.get_executor(), _keep_alive_loop(shared_from_this()), asio::detached);
}

asio::awaitable<std::optional<std::string>> WebSocketSession::read_message() {
    _read_buffer.clear();
    const auto [error, size] = co_await _ws.async_read(_read_buffer, as_result);
    if (error) {
        _abort();
        co_return std::nullopt;
    }
    co_return beast::buffers_to_string(_read_buffer.data());
}

core::SendResult WebSocketSession::send_text(core::SharedBytes message) {
    return _enqueue(Kind::text, std::move(message));
}

core::SendResult WebSocketSession::send_binary(core::SharedBytes message) {
    return _enqueue(Kind::binary, std::move(message));
}

std::string WebSocketSession::remote_address() const { return _remote_address; }

void WebSocketSession::close() {
    if (!is_open()) {
        return;
    }
    _closing = true;
    _queue.clear();
    _queued_bytes = 0;
    _pong_wait.cancel();
    _wake_writer();
}

core::SendResult WebSocketSession::_enqueue(Kind kind, core::SharedBytes bytes) {
    if (!is_open()) {
        return core::SendResult::closed;
    }
    const auto now = Clock::now();
    const bool writer_stalled = _write_started && now - *_write_started > _limits.send_timeout;
    if (writer_stalled || _queued_bytes + bytes->size() > _limits.max_queued_bytes ||
        _queue.size() >= _limits.max_queued_messages) {
        _note_dropped(kind);
        return core::SendResult::dropped;
    }
    _queued_bytes += bytes->size();
    _queue.push_back({kind, std::move(bytes), now});
    _wake_writer();
    return core::SendResult::queued;
}

void WebSocketSession::_note_dropped(Kind kind) {
    ++_dropped;
    const auto now = Clock::now();
    // Display frames are skipped silently; a stalled client must not flood the log either.
    if (kind == Kind::text && now - _last_warning >= std::chrono::seconds(1)) {
        _last_warning = now;
        core::log("Warning: JSON broadcast timed out for a client (0.5s). Skipping.");
    }
}

void WebSocketSession::_wake_writer() {
    if (_writer_waiting) {
        _writer_wake.cancel();
    }
}

void WebSocketSession::_abort() {
    if (_failed) {
        return;
    }
    _failed = true;
    _queue.clear();
    _queued_bytes = 0;
    boost::system::error_code ignored;
    beast::get_lowest_layer(_ws).close(ignored);
    _writer_wake.cancel();
    _pong_wait.cancel();
}

asio::awaitable<void> WebSocketSession::_write_loop(std::shared_ptr<WebSocketSession> self) {
    auto& socket = beast::get_lowest_layer(_ws);
    bool corked = false;
    while (!_failed) {
        if (_queue.empty() && corked) {
            set_cork(socket, false);
            corked = false;
        }
        if (_queue.empty()) {
            if (_closing) {
                co_await _ws.async_close(websocket::close_code::going_away, as_result);
                co_return;
            }
            _writer_wake.expires_at(Clock::time_point::max());
            _writer_waiting = true;
            co_await _writer_wake.async_wait(as_result);
            _writer_waiting = false;
            continue;
        }
        Outgoing item = std::move(_queue.front());
        _queue.pop_front();
        _queued_bytes -= item.bytes->size();
        const auto now = Clock::now();
        if (now - item.queued_at > _limits.send_timeout) {
            _note_dropped(item.kind);
            continue;
        }
        if (!_queue.empty() && !corked) {
            set_cork(socket, true);
            corked = true;
        }
        _ws.text(item.kind == Kind::text);
        _write_started = now;
        const auto [error, written] = co_await _ws.async_write(asio::buffer(*item.bytes), as_result);
        _write_started.reset();
        if (error && !_failed && !_closing) {
            _abort();
            if (_on_write_failure) {
                _on_write_failure(self);
            }
            co_return;
        }
    }
}

asio::awaitable<void> WebSocketSession::_keep_alive_loop(
    [[maybe_unused]] std::shared_ptr<WebSocketSession> self) {  // keeps the session alive
    while (is_open()) {
        _pong_wait.expires_after(_limits.ping_interval);
        co_await _pong_wait.async_wait(as_result);
        if (!is_open()) {
            co_return;
        }
        _awaiting_pong = true;
        const auto [ping_error] = co_await _ws.async_ping({}, as_result);
        if (ping_error || !is_open()) {
            co_return;
        }
        if (_awaiting_pong) {  // the pong may already have come with the ping's completion
            _pong_wait.expires_after(_limits.ping_timeout);
            co_await _pong_wait.async_wait(as_result);
        }
        if (_awaiting_pong && is_open()) {
            core::log("[Server] Client did not answer the keep-alive ping; closing it.");
            _abort();
            co_return;
        }
    }
}

}  // namespace panelora::service
