/*
 * Lets a test drive a WebSocket connection with blocking calls. The constructor connects and
 * shakes hands on the caller's thread, then starts one thread for the io context; later work on
 * the stream is posted there. Each finished read queues its message under the mutex, wakes the
 * waiting methods and starts the next read. Sending and closing wait on a promise that the
 * completion handler sets.
 */
#include "support/ws_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <stdexcept>

#include "support/wait.hpp"

namespace panelora::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

WsTestClient::WsTestClient(std::uint16_t port, WsClientOptions options) : _ws(_context) {
    auto& socket = beast::get_lowest_layer(_ws).socket();
    socket.open(tcp::v4());
    // Set before connect(), because TCP fixes its window scale while the connection is made.
    if (options.receive_buffer > 0) {
        socket.set_option(asio::socket_base::receive_buffer_size(options.receive_buffer));
    }
    if (!options.source_address.empty()) {
        socket.bind(tcp::endpoint(asio::ip::make_address_v4(options.source_address), 0));
    }
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    _ws.handshake("127.0.0.1:" + std::to_string(port), "/");
    // A message over 64 MiB (67108864 bytes) fails the read, which marks the client closed.
    _ws.read_message_max(64 * 1024 * 1024);
    if (options.read) {
        _read_next();
    }
    _thread = std::thread([this] {
        // Keeps run() from returning while nothing is pending, as before start_reading().
        auto guard = asio::make_work_guard(_context);
        _context.run();
    });
}

WsTestClient::~WsTestClient() {
    _run_on_loop([this] {
        boost::system::error_code ignored;
        beast::get_lowest_layer(_ws).socket().close(ignored);
    });
    // The work guard would keep run() going, so stop() has to end it; after join() no handler can
    // touch the members being destroyed.
    _context.stop();
    _thread.join();
}

template <typename Operation>
void WsTestClient::_run_on_loop(Operation operation) {
    std::promise<void> done;
    asio::post(_context, [&] {
        operation();
        done.set_value();
    });
    // A stopped context runs no handlers, so waiting would only use up the five seconds.
    if (_context.stopped()) {
        return;
    }
    done.get_future().wait_for(std::chrono::seconds(5));
}

void WsTestClient::_read_next() {
    _ws.async_read(_buffer, [this](const boost::system::error_code& error, std::size_t) {
        const std::lock_guard lock(_mutex);
        if (error) {
            _closed = true;
            // A connection dropped without a close frame leaves the code empty.
            if (error == websocket::error::closed) {
                _close_code = static_cast<int>(_ws.reason().code);
            }
            _arrived.notify_all();
            return;
        }
        _messages.push_back(beast::buffers_to_string(_buffer.data()));
        ++_received;
        // Without this, "ab" followed by "cd" would deliver the second message as "abcd".
        _buffer.consume(_buffer.size());
        _arrived.notify_all();
        // Starting a read with the mutex held cannot deadlock: async_read() never runs its handler
        // inside the call.
        _read_next();
    });
}

std::optional<std::string> WsTestClient::next_message(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    // Messages queued before the connection closed are still handed out.
    _arrived.wait_for(lock, timeout, [this] { return !_messages.empty() || _closed; });
    if (_messages.empty()) {
        return std::nullopt;
    }
    std::string message = std::move(_messages.front());
    _messages.pop_front();
    return message;
}

std::optional<Json> WsTestClient::next_json(std::chrono::milliseconds timeout) {
    const auto message = next_message(timeout);
    if (!message) {
        return std::nullopt;
    }
    // Invalid JSON gives a discarded value, not an exception or nullopt.
    return Json::parse(*message, nullptr, false);
}

std::optional<Json> WsTestClient::wait_for(const std::function<bool(const Json&)>& accept,
                                           std::chrono::milliseconds timeout) {
    const Deadline deadline(timeout);
    // Refused messages are dropped, and all share one deadline: of 1000 ms, a refusal after 300
    // leaves 700 for the next.
    while (deadline.left().count() > 0) {
        const auto message = next_json(deadline.left());
        if (!message) {
            return std::nullopt;
        }
        if (accept(*message)) {
            return message;
        }
    }
    return std::nullopt;
}

// Calls must not overlap, since Beast allows one pending write per stream.
bool WsTestClient::send(const std::string& text, bool binary) {
    std::promise<bool> written;
    asio::post(_context, [&] {
        _ws.binary(binary);
        _ws.async_write(asio::buffer(text), [&](const boost::system::error_code& error,
                                                std::size_t) { written.set_value(!error); });
    });
    auto result = written.get_future();
    return result.wait_for(std::chrono::seconds(10)) == std::future_status::ready && result.get();
}

void WsTestClient::start_reading() {
    // Meant for a client built with `read` off: a second read chain would overlap the first.
    asio::post(_context, [this] { _read_next(); });
}

void WsTestClient::close() {
    std::promise<void> done;
    asio::post(_context, [&] {
        _ws.async_close(websocket::close_code::normal,
                        [&](const boost::system::error_code&) { done.set_value(); });
    });
    done.get_future().wait_for(std::chrono::seconds(5));
}

void WsTestClient::kill() {
    _run_on_loop([this] {
        auto& socket = beast::get_lowest_layer(_ws).socket();
        boost::system::error_code ignored;
        // Zero linger makes close() reset the connection, so the peer sees no close frame.
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
    });
}

bool WsTestClient::closed() const {
    const std::lock_guard lock(_mutex);
    return _closed;
}

std::optional<int> WsTestClient::close_code() const {
    const std::lock_guard lock(_mutex);
    return _close_code;
}

// Also counts messages already taken from the queue.
std::size_t WsTestClient::received_count() const {
    const std::lock_guard lock(_mutex);
    return _received;
}

}  // namespace panelora::test
