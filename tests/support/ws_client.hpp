#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/formats/json.hpp"

namespace panelora::test {

struct WsClientOptions {
    // False: the client does not read, like a tablet whose app froze, until start_reading().
    bool read = true;
    // Receive buffer of the socket in bytes (0: the system's); small values make a stall quick.
    int receive_buffer = 0;
    // The loopback address the connection comes from (empty: 127.0.0.1), for the server's
    // bounds per address.
    std::string source_address = {};
};

// A WebSocket client on loopback for tests. Connects in the constructor; a thread of its own
// reads every message into a queue that the test takes from with a deadline.
class WsTestClient {
  public:
    explicit WsTestClient(std::uint16_t port, WsClientOptions options = {});
    ~WsTestClient();
    WsTestClient(const WsTestClient&) = delete;
    WsTestClient& operator=(const WsTestClient&) = delete;

    std::optional<std::string> next_message(
        std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::optional<Json> next_json(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Skips messages until one satisfies `accept`.
    std::optional<Json> wait_for(const std::function<bool(const Json&)>& accept,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Sends one message and waits until it is written; false when that failed.
    bool send(const std::string& text, bool binary = false);
    bool send_json(const Json& message) { return send(message.dump()); }
    // Starts reading, for a client created with `read` false (a frozen app that recovers).
    void start_reading();
    // A normal close handshake.
    void close();
    // Drops the connection without a close frame, as a killed app would.
    void kill();

    bool closed() const;
    // The code of the close frame the server sent, once the connection has ended.
    std::optional<int> close_code() const;
    std::size_t received_count() const;

  private:
    void _read_next();
    template <typename Operation>
    void _run_on_loop(Operation operation);

    boost::asio::io_context _context;
    boost::beast::websocket::stream<boost::beast::tcp_stream> _ws;
    boost::beast::flat_buffer _buffer;
    std::thread _thread;

    mutable std::mutex _mutex;
    std::condition_variable _arrived;
    std::deque<std::string> _messages;
    std::size_t _received = 0;
    bool _closed = false;
    std::optional<int> _close_code;
};

}  // namespace panelora::test
