/*
 * Stands in for the simulator's UDP side with one background thread that both receives requests
 * and sends values. Each turn of its loop sleeps in poll until a request arrives or the next value
 * is due, takes in the waiting requests, then groups the due values by destination port and sends
 * them. Requests change a map of subscriptions keyed by id, which that thread alone touches, so it
 * needs no lock. Other threads see progress through atomic counters, and the destructor stops the
 * loop through an atomic flag.
 */
#pragma once

// X-Plane's UDP port for long-running load drivers: takes the service's RREF subscriptions and
// answers each at its own rate, as X-Plane does, until it is cancelled (rate 0) or replaced.
// Due values of one destination go out together, at most 183 to a datagram (X-Plane's limit).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/platform/unique_fd.hpp"

namespace panelora::bench {

class StreamingXplane {
  public:
    // The address leaves the port at zero, so the system picks a free one and getsockname reads it
    // back for `port()`. A failed socket call also ends in the throw, because bind rejects the bad
    // descriptor. The thread starts last, once the port is known and nothing else can throw.
    StreamingXplane() : _socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(_socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot bind a UDP port on 127.0.0.1");
        }
        socklen_t length = sizeof address;
        ::getsockname(_socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] { _run(); });
    }
    // The loop sees the flag within about 50 ms, its longest sleep. The join must come before the
    // members go, since the thread uses them until it returns.
    ~StreamingXplane() {
        _stopping = true;
        _thread.join();
    }
    StreamingXplane(const StreamingXplane&) = delete;
    StreamingXplane& operator=(const StreamingXplane&) = delete;

    std::uint16_t port() const { return _port; }
    long datagrams_sent() const { return _datagrams; }
    long values_sent() const { return _values; }
    long subscriptions_received() const { return _requests; }
    int open_subscriptions() const { return _open; }

  private:
    using Clock = std::chrono::steady_clock;

    struct Subscription {
        sockaddr_in destination{};
        Clock::duration period{};
        Clock::time_point due{};
    };

    // Layout as read here: the tag in bytes 0 to 4, the frequency at 5, the id at 9, then 400
    // bytes from 13 on that are not looked at.
    static constexpr std::size_t REQUEST_SIZE = 413;
    static constexpr std::size_t MAX_VALUES = 183;

    // A plausible, slowly changing value: a 737 in cruise whose instruments move. Other families'
    // datarefs stay zero, so the service detects one aircraft and keeps it.
    static float value_of(std::int32_t id, double seconds) {
        // Ids below 200 and from 500 to 599 get a moving value; the rest read zero.
        const bool other_family = (id >= 200 && id < 500) || id >= 600;
        if (other_family) {
            return 0.0f;
        }
        // Id 30 swings between 295 and 305 over about 44 s (2π × 7). Adding the id to the phase
        // keeps the values from moving in step.
        return static_cast<float>(id * 10 + 5 * std::sin(seconds / 7 + id));
    }

    void _run() {
        const auto start = Clock::now();
        std::vector<char> datagram;
        while (!_stopping) {
            auto now = Clock::now();
            // The 50 ms cap makes the loop look at the stop flag even when there are no
            // subscriptions.
            auto next = now + std::chrono::milliseconds(50);
            for (const auto& [id, subscription] : _subscriptions) {
                next = std::min(next, subscription.due);
            }
            // An overdue entry would give a negative wait, which poll takes as "wait forever",
            // hence the floor of zero. Rounding up matters too: 0.4 ms cut down to 0 would make
            // the loop spin until the value is due.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
                std::max(next - now, Clock::duration::zero()));
            pollfd ready{_socket.get(), POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(wait.count())) > 0) {
                while (_take_request()) {
                }
            }
            // Read again because poll may have slept; with the earlier time, the values it waited
            // for would still look not due.
            now = Clock::now();
            const double seconds = std::chrono::duration<double>(now - start).count();
            std::map<std::uint16_t, std::vector<std::pair<std::int32_t, float>>> due;
            std::map<std::uint16_t, sockaddr_in> destinations;
            for (auto& [id, subscription] : _subscriptions) {
                if (subscription.due > now) {
                    continue;
                }
                const std::uint16_t port = ntohs(subscription.destination.sin_port);
                due[port].emplace_back(id, value_of(id, seconds));
                destinations[port] = subscription.destination;
                // Stepping from the due time rather than from now keeps the average rate. At 20
                // Hz, a value due at 100 ms but sent at 103 is next due at 150; sent at 160, it
                // has missed 150 and moves to 210.
                subscription.due += subscription.period;
                if (subscription.due <
                    now) {  // fell behind (a busy machine): keep the rate, not the backlog
                    subscription.due = now + subscription.period;
                }
            }
            for (const auto& [port, values] : due) {
                // 400 due values go out as datagrams of 183, 183 and 34; a full one is 5 + 8 × 183
                // = 1469 bytes.
                for (std::size_t first = 0; first < values.size(); first += MAX_VALUES) {
                    const std::size_t count = std::min(MAX_VALUES, values.size() - first);
                    datagram.assign(5 + 8 * count, '\0');
                    std::memcpy(datagram.data(), "RREF,", 5);
                    for (std::size_t i = 0; i < count; ++i) {
                        std::memcpy(datagram.data() + 5 + 8 * i, &values[first + i].first, 4);
                        std::memcpy(datagram.data() + 9 + 8 * i, &values[first + i].second, 4);
                    }
                    const sockaddr_in& to = destinations[port];
                    ::sendto(_socket.get(), datagram.data(), datagram.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
                    ++_datagrams;
                    _values += static_cast<long>(count);
                }
            }
        }
    }

    // One pending request; false when none was waiting.
    bool _take_request() {
        // Larger than a valid request, so that an oversized datagram fails the size check instead
        // of being cut to a length that passes.
        char request[2048];
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        const auto size = ::recvfrom(_socket.get(), request, sizeof request, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&sender), &length);
        if (size < 0) {
            return false;
        }
        // Anything else is dropped, but still returns true so that the caller goes on to the
        // requests queued behind it.
        if (size != static_cast<ssize_t>(REQUEST_SIZE) || std::memcmp(request, "RREF", 4) != 0) {
            return true;
        }
        std::int32_t frequency = 0;
        std::int32_t id = 0;
        std::memcpy(&frequency, request + 5, 4);
        std::memcpy(&id, request + 9, 4);
        ++_requests;
        if (frequency <= 0) {
            _subscriptions.erase(id);
        } else {
            // A known id is overwritten in place, so a repeated request changes rate and
            // destination without adding an entry. Being due at once, its first value goes out in
            // the same turn of the loop.
            Subscription& subscription = _subscriptions[id];
            subscription.destination = sender;
            subscription.period = std::chrono::nanoseconds(1'000'000'000 / frequency);
            subscription.due = Clock::now();
        }
        // Published as an atomic because other threads must not read the map itself.
        _open = static_cast<int>(_subscriptions.size());
        return true;
    }

    core::UniqueFd _socket;
    std::uint16_t _port = 0;
    std::map<std::int32_t, Subscription> _subscriptions;  // the sender thread's own
    std::atomic<bool> _stopping = false;
    std::atomic<long> _datagrams = 0;
    std::atomic<long> _values = 0;
    std::atomic<long> _requests = 0;
    std::atomic<int> _open = 0;
    std::thread _thread;
};

}  // namespace panelora::bench
