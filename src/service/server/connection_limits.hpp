#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace panelora::service {

// The connections each remote address holds, from acceptance to close, so that one device of the
// network cannot take every descriptor from the others. Loopback is not counted: the cockpit page
// on the simulator PC itself, and tests, may open as many as they like.
//
// Service thread only.
class ConnectionsPerAddress {
  public:
    // `count_loopback`: loopback is counted like any other address.
    explicit ConnectionsPerAddress(std::size_t max_per_address, bool count_loopback = false)
        : _max(max_per_address), _count_loopback(count_loopback) {}
    ConnectionsPerAddress(const ConnectionsPerAddress&) = delete;
    ConnectionsPerAddress& operator=(const ConnectionsPerAddress&) = delete;

    // Counts one connection for as long as it lives.
    class Hold {
      public:
        Hold(Hold&& other) noexcept
            : _owner(std::exchange(other._owner, nullptr)), _key(std::move(other._key)) {}
        Hold& operator=(Hold&& other) noexcept {
            if (this != &other) {
                _release();
                _owner = std::exchange(other._owner, nullptr);
                _key = std::move(other._key);
            }
            return *this;
        }
        ~Hold() { _release(); }

      private:
        friend class ConnectionsPerAddress;
        void _release();
        Hold(ConnectionsPerAddress* owner, std::string key) : _owner(owner), _key(std::move(key)) {}
        ConnectionsPerAddress* _owner;
        std::string _key;
    };

    // A hold for a new connection from `address`, or nullopt when that address already holds the
    // most it may (logged once each time it reaches the limit). The owner must outlive its holds.
    std::optional<Hold> admit(const boost::asio::ip::address& address);

    std::size_t held_by(const boost::asio::ip::address& address) const;

  private:
    struct Count {
        std::size_t connections = 0;
        bool reported = false;
    };

    std::size_t _max;
    bool _count_loopback;
    std::unordered_map<std::string, Count> _counts;  // addresses with a connection only
};

// Bytes held for messages still being received, summed over every client. Each client may send
// messages up to the largest size on its own; what bounds a thousand clients that each start one
// and never finish it is this budget: over it, the client holding the most is told to give its
// message up (it is closed with 1009, "message too big").
//
// Service thread only.
class PartialMessageBudget {
  public:
    using Holder = const void*;
    // Tells a holder to give its message up; it must not call hold() from inside.
    using GiveUp = std::function<void()>;

    explicit PartialMessageBudget(std::size_t max_bytes) : _max(max_bytes) {}
    PartialMessageBudget(const PartialMessageBudget&) = delete;
    PartialMessageBudget& operator=(const PartialMessageBudget&) = delete;

    // `holder` now holds `bytes` of a message in progress (0: none). May tell holders, this one
    // among them, to give up, and forgets them.
    void hold(Holder holder, std::size_t bytes, GiveUp give_up);
    void release(Holder holder) { hold(holder, 0, {}); }

    std::size_t total() const { return _total; }

  private:
    struct Held {
        std::size_t bytes;
        GiveUp give_up;
    };

    std::size_t _max;
    std::size_t _total = 0;
    std::unordered_map<Holder, Held> _held;
};

}  // namespace panelora::service
