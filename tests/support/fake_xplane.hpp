#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/sockets.hpp"

namespace panelora::test {

// One RREF request as X-Plane received it.
struct RrefRequest {
    std::int32_t frequency = 0;
    std::int32_t id = 0;
    std::string path;
    bool operator==(const RrefRequest&) const = default;
};

// X-Plane's UDP port on loopback: receives what the server sends and can answer it.
class FakeXplane {
  public:
    // Port 0 takes an ephemeral port; a fixed port that is taken throws.
    explicit FakeXplane(std::uint16_t port = 0);
    ~FakeXplane();
    FakeXplane(const FakeXplane&) = delete;
    FakeXplane& operator=(const FakeXplane&) = delete;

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
    // Throws away the datagrams waiting now. Subscriptions nobody reads fill the socket's buffer
    // within a second or so, and a full buffer drops the next datagram a test waits for.
    void discard_waiting();
    // Sends a datagram to a local port (the server's X-Plane socket).
    void send_to(std::uint16_t port, const std::vector<std::uint8_t>& datagram);

    // From now on a thread of its own takes every datagram (receive() then sees none) and answers
    // each RREF subscription of a path in `values` once, to its sender, as X-Plane would with the
    // first of its periodic replies. Every RREF request is recorded.
    void answer_rref(std::map<std::string, float> values);
    std::vector<RrefRequest> rref_requests() const;
    // The most subscriptions that were open (subscribed, not yet cancelled) at one time, and
    // those open now.
    std::size_t max_open_subscriptions() const;
    std::set<std::int32_t> open_subscriptions() const;

  private:
    void _answer_loop();

    UniqueSocket _socket;
    std::uint16_t _port = 0;
    std::map<std::string, float> _values;
    std::thread _responder;
    std::atomic<bool> _stopping{false};
    mutable std::mutex _mutex;
    std::vector<RrefRequest> _requests;
    std::set<std::int32_t> _open;
    std::size_t _max_open = 0;
};

}  // namespace panelora::test
