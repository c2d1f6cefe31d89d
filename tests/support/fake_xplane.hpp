#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/unique_fd.hpp"

namespace panelora::test {

// X-Plane's UDP port on loopback: receives what the server sends and can answer it.
class FakeXplane {
public:
    // Port 0 takes an ephemeral port; a fixed port that is taken throws.
    explicit FakeXplane(std::uint16_t port = 0);

    struct Received {
        std::vector<std::uint8_t> bytes;
        std::uint16_t sender_port = 0;  // X-Plane answers to where a request came from
    };

    std::uint16_t port() const { return _port; }
    // The next datagram, or nullopt when none arrives in time.
    std::optional<std::vector<std::uint8_t>> receive(
        std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // The next datagram with the port it came from.
    std::optional<Received> receive_from(std::chrono::milliseconds timeout);
    // The command of the next CMND datagram (other datagrams are skipped).
    std::optional<std::string> receive_command(
        std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // Sends a datagram to a local port (the server's X-Plane socket).
    void send_to(std::uint16_t port, const std::vector<std::uint8_t>& datagram);

private:
    core::UniqueFd _socket;
    std::uint16_t _port = 0;
};

}  // namespace panelora::test
