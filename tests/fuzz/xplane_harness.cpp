// The X-Plane port: RREF and DATA replies, the companion plugin's JSON datagrams, and the flight
// plan log that an E-Jet's datagram makes the reader look at.
#include <string>

#include "core/configuration/config.hpp"
#include "core/runtime/state.hpp"
#include "fuzz/harness_checks.hpp"
#include "xplane/flight_plan.hpp"
#include "xplane/telemetry_reader.hpp"

namespace panelora::fuzz {

namespace {

// A reader whose every hook is played: the broadcasts are checked and counted.
struct Reader {
    Reader() {
        hooks.broadcast = [this](const Json& message) {
            require_wire_json(message);
            ++broadcasts;
        };
        // Some aircraft keys have a layout of their own, to take that path too.
        hooks.layout_type = [](const std::string& key) -> std::optional<std::string> {
            if (key.size() % 2 == 0) {
                return std::nullopt;
            }
            return key.size() % 3 == 0 ? std::string() : std::string("A320");
        };
        hooks.texture_link_running = [] { return true; };
        hooks.stop_texture_link = [] {};
        hooks.reset_texture_link = [] {};
        reader = std::make_unique<xplane::TelemetryReader>(config, state, hooks);
    }

    core::Config config;
    core::State state;
    xplane::TelemetryReaderDeps hooks;
    std::unique_ptr<xplane::TelemetryReader> reader;
    long long broadcasts = 0;
};

}  // namespace

long long feed_xplane_datagram(Input input) {
    Reader reader;
    // The first time detects the aircraft family, the second comes past the throttle.
    reader.reader->handle_datagram(input, 100.0);
    reader.reader->handle_datagram(input, 200.0);
    if (const auto record = reader.state.LAST_XPLANE_DATA.load()) {
        require(record->is_object(), "the last telemetry record is no object");
    }
    return reader.broadcasts;
}

long long feed_plugin_json(Input input) {
    Reader reader;
    std::size_t start = 0;
    double now = 100.0;
    while (start <= input.size()) {
        std::size_t end = start;
        while (end < input.size() && input[end] != 0) {
            ++end;
        }
        reader.reader->handle_datagram(input.subspan(start, end - start), now);
        now += 1.0;
        start = end + 1;
    }
    return reader.broadcasts;
}

long long feed_flight_plan(Input input) {
    const Json plan = xplane::parse_flight_plan(as_text(input));
    require(plan.is_array(), "a flight plan is no list");
    // The plan goes out to clients inside the plugin's aircraft message.
    require_wire_json(plan);
    return static_cast<long long>(plan.size());
}

}  // namespace panelora::fuzz
