#pragma once

// A WebSocket client for load drivers. The driver must not be the bottleneck, so it skips a
// WebSocket library: it speaks the handshake as plain text and takes the server's unmasked
// frames apart from large reads, handing each text payload (and, when asked, each binary one) to
// a callback.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/ws_frames.hpp"

namespace panelora::bench {

inline std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The integer that follows `member` (such as `"t": `) in a payload, or -1.
inline std::int64_t integer_after(std::string_view payload, std::string_view member) {
    const auto at = payload.find(member);
    std::int64_t value = -1;
    if (at != std::string_view::npos) {
        std::from_chars(payload.data() + at + member.size(), payload.data() + payload.size(),
                        value);
    }
    return value;
}

class RawClient {
  public:
    using OnText = std::function<void(std::string_view payload)>;
    using OnBinary = std::function<void(std::string_view payload)>;
    enum class Reading {
        on,
        never
    };  // `never`: a stalled client that takes nothing after the handshake

    RawClient(boost::asio::io_context& context, std::uint16_t port, OnText on_text,
              OnBinary on_binary = {}, Reading reading = Reading::on)
        : _socket(context),
          _on_text(std::move(on_text)),
          _on_binary(std::move(on_binary)),
          _buffer(1 << 16) {
        namespace asio = boost::asio;
        _socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
        const std::string request =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        asio::write(_socket, asio::buffer(request));
        std::string response;
        char byte = 0;
        while (!response.ends_with("\r\n\r\n")) {  // byte by byte: no frame data is swallowed
            asio::read(_socket, asio::buffer(&byte, 1));
            response += byte;
        }
        if (!response.starts_with("HTTP/1.1 101")) {
            throw std::runtime_error("handshake refused: " + response);
        }
        if (reading == Reading::on) {
            _reading = true;
            _read_more();
        }
    }

    // Sends one text message (masked, as a client must; the mask is all zeros, which a server
    // accepts like any other).
    void send_text(std::string_view text) {
        std::string frame = test::client_frame_header(0x1, text.size());
        frame.append(text);
        boost::asio::write(_socket, boost::asio::buffer(frame));
    }

    // Ending a connection. The object must live until `finished()`: its read handler refers to it.
    //
    // Sends a close frame (code 1000) and keeps reading until the server closes its side.
    void close_gracefully() {
        const char frame[] = {static_cast<char>(0x88), static_cast<char>(0x82), 0, 0, 0, 0, 0x03,
                              static_cast<char>(0xE8)};
        boost::system::error_code ignored;
        boost::asio::write(_socket, boost::asio::buffer(frame, sizeof frame), ignored);
    }
    // Closes the socket without a close frame: with `reset` the peer gets a TCP reset (a client
    // that vanished), otherwise a plain end of stream.
    void close_abruptly(bool reset) {
        boost::system::error_code ignored;
        if (reset) {
            _socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
        }
        _socket.close(ignored);
        if (!_reading) {
            _finished = true;
        }
    }
    // The read loop has ended (the server closed, or the socket was closed here).
    bool finished() const { return _finished; }

  private:
    void _read_more() {
        _socket.async_read_some(boost::asio::buffer(_buffer),
                                [this](boost::system::error_code error, std::size_t size) {
                                    if (error) {
                                        _finished = true;
                                        return;
                                    }
                                    _pending.append(_buffer.data(), size);
                                    _take_frames();
                                    _read_more();
                                });
    }

    void _take_frames() {
        std::size_t offset = 0;
        while (true) {
            const std::string_view rest = std::string_view(_pending).substr(offset);
            const auto head = test::frame_head(rest);
            if (!head || rest.size() < head->header_size + head->payload_size) {
                break;
            }
            const std::string_view payload = rest.substr(head->header_size, head->payload_size);
            if (head->opcode == 0x1) {
                _on_text(payload);
            } else if (head->opcode == 0x2 && _on_binary) {
                _on_binary(payload);
            } else if (head->opcode == 0x9) {
                _send_pong(payload);  // a server closes clients that do not answer its keep-alive
            }
            offset += head->header_size + head->payload_size;
        }
        _pending.erase(0, offset);
    }

    void _send_pong(std::string_view payload) {
        // The pong echoes the ping's payload (a control frame's: at most 125 bytes).
        std::string frame = test::client_frame_header(0xA, payload.size());
        frame.append(payload);
        boost::system::error_code ignored;
        boost::asio::write(_socket, boost::asio::buffer(frame), ignored);
    }

    boost::asio::ip::tcp::socket _socket;
    OnText _on_text;
    OnBinary _on_binary;
    std::vector<char> _buffer;
    std::string _pending;
    bool _reading = false;
    bool _finished = false;
};

}  // namespace panelora::bench
