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
    FakeXplane();

    std::uint16_t port() const { return _port; }
    // The next datagram, or nullopt when none arrives in time.
    std::optional<std::vector<std::uint8_t>> receive(
        std::chrono::milliseconds timeout = std::chrono::seconds(2));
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
