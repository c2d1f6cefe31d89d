#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/formats/json.hpp"
#include "flight_model.hpp"
#include "support/fake_xplane.hpp"
#include "xplane_side.hpp"

namespace panelora::sim {

// RREF subscriptions of X-Plane's clients, each answered at its own rate to the port it came from.
// Not thread-safe: its owner guards it.
class SubscriptionTable {
  public:
    // Bounds what clients can make the stand-in hold and send.
    static constexpr std::size_t LIMIT = 1024;
    static constexpr int FASTEST_RATE = 100;

    enum class Change { added, replaced, removed, refused };
    // A frequency of 0 or less ends the subscription of that id, as in X-Plane.
    Change subscribe(std::uint16_t port, const RrefRequest& request, double now);

    struct Reply {
        std::uint16_t port;
        std::vector<xplane::RrefValue> pairs;
    };
    // The values due at `now`, one reply per client port, in the order they were subscribed.
    std::vector<Reply> due(double now, const std::function<float(std::string_view)>& value);

    std::size_t size() const { return _entries.size(); }

  private:
    struct Entry {
        std::uint16_t port;
        std::int32_t id;
        std::string path;
        double period;
        double next_due;
    };
    std::vector<Entry> _entries;
};

// X-Plane's UDP interface on 127.0.0.1: answers RREF subscriptions with the flight's values,
// applies DREF writes, runs CMND commands (each logged), sends data output row 108 to clients
// that select it with DSEL (and to the server when asked on the command line), and sends the
// companion plugin's aircraft datagram to the server's port every few seconds.
//
// Two threads of its own: one receives, one moves the flight on and sends what is due. The
// subscription table and the data-output targets are guarded by one mutex.
class XplaneUdp {
  public:
    struct Options {
        std::uint16_t xplane_port = 49000;
        std::uint16_t server_port = 49005;  // where the plugin's datagram and data output go
        bool data_output = false;
        double plugin_interval_seconds = 2.0;
    };
    // Commands the flight does not know, such as the plugin's own.
    using CommandHook = std::function<bool(const std::string& command)>;

    XplaneUdp(FlightModel& flight, Json plugin_datagram, Options options, CommandHook hook);
    ~XplaneUdp();
    XplaneUdp(const XplaneUdp&) = delete;
    XplaneUdp& operator=(const XplaneUdp&) = delete;

    std::uint16_t port() const { return _socket.port(); }

  private:
    void _receive_loop(const std::stop_token& stop);
    void _tick_loop(const std::stop_token& stop);
    void _handle(const test::FakeXplane::Received& datagram, double now);
    void _send_data_output();

    FlightModel& _flight;
    const std::string _plugin_datagram;
    const Options _options;
    const CommandHook _hook;
    test::FakeXplane _socket;
    std::mutex _mutex;
    SubscriptionTable _subscriptions;
    std::set<std::uint16_t> _clients;
    std::set<std::uint16_t> _data_targets;
    // Declared last: they stop and join first.
    std::jthread _receiver;
    std::jthread _ticker;
};

}  // namespace panelora::sim
