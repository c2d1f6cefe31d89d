/*
 * Serves a simulated flight over UDP with two loops that share one socket. The receive loop passes
 * each datagram to a handler, which changes the subscription table, the set of data-output ports
 * or the flight itself. The tick loop moves the flight on by the time that really passed, collects
 * the values now due and sends them, then sends the two periodic datagrams when their times come.
 * The table and the port set are touched only under the mutex, and the tick loop copies what it
 * needs out of them so that sending happens after the lock is released.
 */
#include "xplane_udp.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include "core/formats/wire_json.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto TICK = std::chrono::milliseconds(10);
constexpr double DATA_OUTPUT_PERIOD = 0.05;
// In X-Plane's RREF format each pair takes 8 bytes, so a full reply is 5 + 128 * 8 = 1029 bytes.
constexpr std::size_t PAIRS_PER_DATAGRAM = 128;
constexpr std::size_t LARGEST_DATA_TARGETS = 16;
constexpr std::int32_t FLIGHT_DIRECTOR_ROW = 108;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// Port and id together identify a subscription, so two clients can use the same id without
// disturbing each other. New and replaced entries are due at once, at `now`, rather than one
// period later.
SubscriptionTable::Change SubscriptionTable::subscribe(std::uint16_t port,
                                                       const RrefRequest& request, double now) {
    const auto existing = std::find_if(_entries.begin(), _entries.end(), [&](const Entry& entry) {
        return entry.port == port && entry.id == request.id;
    });
    if (request.frequency <= 0) {
        if (existing == _entries.end()) {
            return Change::refused;
        }
        _entries.erase(existing);
        return Change::removed;
    }
    // The cap also bounds the period from below: a request for 500 per second gets 1 / 100 = 0.01
    // s, which is one TICK. The division needs the check above, which has already dealt with zero
    // and negative frequencies.
    const double period = 1.0 / std::min(request.frequency, FASTEST_RATE);
    if (existing != _entries.end()) {
        existing->path = request.path;
        existing->period = period;
        existing->next_due = now;
        return Change::replaced;
    }
    // Checked only after the replace path, so a client can still change a subscription it holds
    // while the table is full.
    if (_entries.size() >= LIMIT) {
        return Change::refused;
    }
    _entries.push_back({port, request.id, request.path, period, now});
    return Change::added;
}

// Advances the schedule of the entries it returns, so a second call with the same `now` normally
// yields nothing for them. `value` is called in the middle of the loop over the entries and must
// not change this table.
std::vector<SubscriptionTable::Reply> SubscriptionTable::due(
    double now, const std::function<float(std::string_view)>& value) {
    std::vector<Reply> replies;
    for (Entry& entry : _entries) {
        if (now < entry.next_due) {
            // With a period of 0.05 and next_due 1.00, a call at 1.01 sets 1.05, so the small
            // delay does not add up. A call at 1.20 is more than one period late and sets 1.25,
            // dropping the missed sends.
            continue;
        }
        // Keep the rate on average; after a stall start afresh instead of sending a burst.
        entry.next_due = now - entry.next_due > entry.period ? now + entry.period
                                                             : entry.next_due + entry.period;
        auto reply = std::find_if(replies.begin(), replies.end(),
                                  [&](const Reply& r) { return r.port == entry.port; });
        if (reply == replies.end()) {
            reply = replies.insert(replies.end(), Reply{entry.port, {}});
        }
        reply->pairs.push_back({entry.id, value(entry.path)});
    }
    return replies;
}

// The threads start inside the initializer list, when the socket, table and port sets already
// exist. The flight is held by reference and must outlive this object. The plugin's JSON is
// serialised once here, so each later send carries the same bytes.
XplaneUdp::XplaneUdp(FlightModel& flight, Json plugin_datagram, Options options, CommandHook hook)
    : _flight(flight),
      _plugin_datagram(core::to_wire_json(plugin_datagram)),
      _options(options),
      _hook(std::move(hook)),
      _socket(options.xplane_port),
      _data_targets(options.data_output ? std::set<std::uint16_t>{options.server_port}
                                        : std::set<std::uint16_t>{}),
      _receiver([this](const std::stop_token& stop) { _receive_loop(stop); }),
      _ticker([this](const std::stop_token& stop) { _tick_loop(stop); }) {}

XplaneUdp::~XplaneUdp() = default;

void XplaneUdp::_receive_loop(const std::stop_token& stop) {
    const auto start = Clock::now();
    while (!stop.stop_requested()) {
        // The bounded wait lets the loop look at the stop token even when no client sends
        // anything; the destructor's join depends on that.
        if (const auto datagram = _socket.receive_from(std::chrono::milliseconds(100))) {
            _handle(*datagram, seconds_since(start));
        }
    }
}

// Runs on the receiver thread. The decoders are tried in turn and the first that accepts the
// datagram decides; one that none accepts is dropped without a log line. The mutex covers the
// table and port sets but not the calls into the flight, which the ticker thread uses too.
void XplaneUdp::_handle(const test::FakeXplane::Received& datagram, double now) {
    const std::span<const std::uint8_t> bytes(datagram.bytes);
    if (const auto request = decode_rref_request(bytes)) {
        const std::lock_guard lock(_mutex);
        const auto change = _subscriptions.subscribe(datagram.sender_port, *request, now);
        if (change == SubscriptionTable::Change::added &&
            _clients.insert(datagram.sender_port).second) {
            core::log("[X-Plane] RREF client on port ", datagram.sender_port);
        }
        // Ending a subscription that does not exist also comes back as refused; the frequency test
        // keeps that case from being logged as a full table.
        if (change == SubscriptionTable::Change::refused && request->frequency > 0) {
            core::log("[X-Plane] RREF refused, ", SubscriptionTable::LIMIT,
                      " subscriptions held: ", printable(request->path));
        }
        return;
    }
    if (const auto write = decode_dref(bytes)) {
        const bool applied = _flight.write(write->path, write->value);
        core::log("[X-Plane] DREF ", printable(write->path), " = ",
                  core::format_float(write->value),
                  applied ? "" : " (not a writable dataref here)");
        return;
    }
    if (const auto command = decode_cmnd(bytes)) {
        // The flight gets the command first, and the hook is asked only if the flight does not
        // know it. The hook may be empty, and it runs on this thread, so a slow one delays the
        // next datagram.
        const bool known = _flight.run_command(*command) || (_hook && _hook(*command));
        core::log("[X-Plane] CMND ", printable(*command), known ? "" : " (unknown command)");
        return;
    }
    if (const auto rows = decode_row_selection(bytes, "DSEL")) {
        if (std::find(rows->begin(), rows->end(), FLIGHT_DIRECTOR_ROW) != rows->end()) {
            const std::lock_guard lock(_mutex);
            // The size is tested before the insert, so a seventeenth port is ignored. The server's
            // port, when data output was enabled in the options, counts towards the 16.
            if (_data_targets.size() < LARGEST_DATA_TARGETS &&
                _data_targets.insert(datagram.sender_port).second) {
                core::log("[X-Plane] Data output row 108 to port ", datagram.sender_port);
            }
        }
        return;
    }
    if (const auto rows = decode_row_selection(bytes, "USEL")) {
        if (std::find(rows->begin(), rows->end(), FLIGHT_DIRECTOR_ROW) != rows->end()) {
            const std::lock_guard lock(_mutex);
            _data_targets.erase(datagram.sender_port);
        }
    }
}

void XplaneUdp::_tick_loop(const std::stop_token& stop) {
    const auto start = Clock::now();
    double last = 0;
    double next_plugin_datagram = 0;
    double next_data_output = 0;
    auto wake = start;
    while (!stop.stop_requested()) {
        wake += TICK;
        std::this_thread::sleep_until(wake);
        // A shorter delay is made up by ticks that follow without sleeping, since `wake` still
        // moves by one TICK each time.
        if (Clock::now() - wake > std::chrono::seconds(1)) {
            wake = Clock::now();  // the machine stalled: no catching up
        }
        const double now = seconds_since(start);
        // Uses measured time instead of TICK, so the flight keeps pace with the clock even when
        // ticks come late.
        _flight.advance(now - last);
        last = now;

        std::vector<SubscriptionTable::Reply> replies;
        {
            const std::lock_guard lock(_mutex);
            replies = _subscriptions.due(
                now, [this](std::string_view path) { return _flight.value(path); });
        }
        for (const auto& reply : replies) {
            // Splits a long reply: 300 pairs go out as datagrams of 128, 128 and 44.
            for (std::size_t first = 0; first < reply.pairs.size(); first += PAIRS_PER_DATAGRAM) {
                const auto count = std::min(PAIRS_PER_DATAGRAM, reply.pairs.size() - first);
                _socket.send_to(reply.port,
                                encode_rref_reply(std::span(reply.pairs).subspan(first, count)));
            }
        }
        // Starts at 0, so the first tick sends straight away. The next time is counted from `now`,
        // so a late send pushes back those after it instead of causing a burst.
        if (now >= next_plugin_datagram) {
            next_plugin_datagram = now + _options.plugin_interval_seconds;
            _socket.send_to(
                _options.server_port,
                std::vector<std::uint8_t>(_plugin_datagram.begin(), _plugin_datagram.end()));
        }
        if (now >= next_data_output) {
            next_data_output = now + DATA_OUTPUT_PERIOD;
            _send_data_output();
        }
    }
}

void XplaneUdp::_send_data_output() {
    std::set<std::uint16_t> targets;
    {
        const std::lock_guard lock(_mutex);
        targets = _data_targets;
    }
    if (targets.empty()) {
        return;
    }
    const auto director = _flight.director();
    xplane::DataRow row{FLIGHT_DIRECTOR_ROW, {}};
    // Position gives each value its meaning: the on flag comes first, pitch third and roll fourth,
    // with zeros in the other places.
    row.values = {director.on ? 1.0f : 0.0f,
                  0.0f,
                  static_cast<float>(director.pitch),
                  static_cast<float>(director.roll),
                  0.0f,
                  0.0f,
                  0.0f,
                  0.0f};
    const auto datagram = encode_data_rows(std::span(&row, 1));
    for (const std::uint16_t port : targets) {
        _socket.send_to(port, datagram);
    }
}

}  // namespace panelora::sim
