#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/sockets.hpp"
#include "support/wait.hpp"
#include "support/ws_frames.hpp"

namespace panelora::test {

// A client that speaks the WebSocket protocol by hand, for what a well-behaved client library
// never sends: handshakes with any headers, fragments that never end. Blocking, one thread.
class RawWsClient {
  public:
    static constexpr std::uint8_t TEXT = 0x1;
    static constexpr std::uint8_t CONTINUATION = 0x0;

    // Connects from `source`, a loopback address.
    explicit RawWsClient(std::uint16_t port, const std::string& source = "127.0.0.1")
        : _port(port), _socket(shared_context()) {
        namespace asio = boost::asio;
        _socket.open(asio::ip::tcp::v4());
        _socket.bind({asio::ip::make_address_v4(source), 0});
        _socket.connect({asio::ip::address_v4::loopback(), port});
    }

    // Sends the upgrade request with `headers` (whole lines) and a Host of 127.0.0.1 and the
    // port unless `host` is given; the status of the answer (0: none within the time).
    unsigned upgrade(const std::string& headers = "", const std::string& host = "",
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const std::string request =
            "GET / HTTP/1.1\r\nHost: " +
            (host.empty() ? "127.0.0.1:" + std::to_string(_port) : host) +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
            headers + "\r\n";
        boost::asio::write(_socket, boost::asio::buffer(request));
        const auto head = read_until("\r\n\r\n", timeout);
        if (!head || !head->starts_with("HTTP/1.1 ")) {
            return 0;
        }
        return static_cast<unsigned>(std::stoul(head->substr(9, 3)));
    }

    // One masked frame (the mask is zeros, which a server takes like any other).
    void send_frame(std::uint8_t opcode, std::string_view payload, bool final) {
        const std::string header = client_frame_header(opcode, payload.size(), final);
        boost::system::error_code ignored;
        const std::array<boost::asio::const_buffer, 2> buffers = {boost::asio::buffer(header),
                                                                  boost::asio::buffer(payload)};
        boost::asio::write(_socket, buffers, ignored);
    }

    // The next text message's payload, skipping other frames; nullopt at the end or after
    // `timeout`.
    std::optional<std::string> next_text(std::chrono::milliseconds timeout) {
        const Deadline deadline(timeout);
        while (const auto frame = _next_frame(deadline)) {
            if (frame->opcode == TEXT) {
                return frame->payload;
            }
            if (frame->opcode == 0x8) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Reads until the server's close frame: its code; nullopt when the connection ended without
    // one, or nothing came within `timeout`.
    std::optional<int> close_code(std::chrono::milliseconds timeout) {
        const Deadline deadline(timeout);
        while (const auto frame = _next_frame(deadline)) {
            if (frame->opcode == 0x8) {
                if (frame->payload.size() < 2) {
                    return std::nullopt;
                }
                return (static_cast<unsigned char>(frame->payload[0]) << 8) |
                       static_cast<unsigned char>(frame->payload[1]);
            }
        }
        return std::nullopt;
    }

    // Whether the server closed the connection (reads what is left meanwhile).
    bool ended(std::chrono::milliseconds timeout) {
        const Deadline deadline(timeout);
        while (_fill(deadline)) {
            _pending.clear();
        }
        return _closed;
    }

  private:
    struct Frame {
        std::uint8_t opcode;
        std::string payload;
    };

    // Reads more bytes into `_pending`; false at the end of the stream or the deadline.
    bool _fill(const Deadline& deadline) {
        core::net::PollEntry ready{};
        ready.fd = _socket.native_handle();
        ready.events = POLLIN;
        const int wait = static_cast<int>(deadline.left().count());
        if (_closed || core::net::poll_sockets(&ready, 1, wait < 0 ? 0 : wait) <= 0) {
            return false;
        }
        char buffer[64 * 1024];
        boost::system::error_code error;
        const std::size_t size = _socket.read_some(boost::asio::buffer(buffer), error);
        if (error) {
            _closed = true;
            return false;
        }
        _pending.append(buffer, size);
        return true;
    }

    std::optional<std::string> read_until(std::string_view end, std::chrono::milliseconds timeout) {
        const Deadline deadline(timeout);
        while (_pending.find(end) == std::string::npos) {
            if (!_fill(deadline)) {
                return std::nullopt;
            }
        }
        const std::size_t size = _pending.find(end) + end.size();
        std::string head = _pending.substr(0, size);
        _pending.erase(0, size);
        return head;
    }

    std::optional<Frame> _next_frame(const Deadline& deadline) {
        while (true) {
            const auto head = frame_head(_pending);
            if (head && _pending.size() >= head->header_size + head->payload_size) {
                Frame frame{head->opcode, _pending.substr(head->header_size, head->payload_size)};
                _pending.erase(0, head->header_size + head->payload_size);
                return frame;
            }
            if (!_fill(deadline)) {
                return std::nullopt;
            }
        }
    }

    // Only blocking operations run on it: one for every client spares each its own reactor.
    static boost::asio::io_context& shared_context() {
        static boost::asio::io_context context;
        return context;
    }

    std::uint16_t _port;
    boost::asio::ip::tcp::socket _socket;
    std::string _pending;
    bool _closed = false;
};

}  // namespace panelora::test
