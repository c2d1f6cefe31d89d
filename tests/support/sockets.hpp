#pragma once

// Plain loopback sockets for the tests' stand-ins and probes, on every platform: the core's
// socket layer (Winsock or POSIX) with the few steps the tests repeat.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/net/sockets.hpp"

namespace panelora::test {

using core::net::UniqueSocket;

// 127.0.0.1:`port` (or 0.0.0.0 with `any_interface`).
sockaddr_in loopback_address(std::uint16_t port, bool any_interface = false);

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to `port` of 127.0.0.1 (port 0: an
// ephemeral one); throws when it cannot bind. `reuse` prepares it first as the server prepares
// its listener (one that must take its port again while old connections linger).
UniqueSocket bind_socket(int type, std::uint16_t port = 0, bool any_interface = false,
                         bool reuse = false);
// The local port a socket is bound to; 0 on failure.
std::uint16_t local_port(const UniqueSocket& socket);

// A TCP connection to 127.0.0.1:`port`; an invalid socket when nobody accepts.
UniqueSocket connect_loopback(std::uint16_t port);
// The next connection a listener accepts, waiting at most `timeout`; invalid when none came.
UniqueSocket accept_connection(const UniqueSocket& listener, std::chrono::milliseconds timeout);

// Whether the socket has something to read within `timeout`.
bool wait_readable(const UniqueSocket& socket, std::chrono::milliseconds timeout);

// One datagram (at most `size` bytes) with its sender; negative on failure.
std::ptrdiff_t receive_from(const UniqueSocket& socket, void* data, std::size_t size,
                            sockaddr_in* sender = nullptr);
std::ptrdiff_t send_to(const UniqueSocket& socket, const void* data, std::size_t size,
                       const sockaddr_in& target);
// The next datagram as text, when one arrives within `timeout`.
std::optional<std::string> receive_text(const UniqueSocket& socket,
                                        std::chrono::milliseconds timeout);

// Ends the sending half of a connection: the peer reads the end, and can still answer.
void finish_sending(const UniqueSocket& socket);

// Sends all of `bytes`; false when the connection ended first.
bool send_all(const UniqueSocket& socket, const std::string& bytes);

}  // namespace panelora::test
