#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/configuration/config.hpp"
#include "core/formats/json.hpp"
#include "core/runtime/state.hpp"
#include "xplane/datagrams.hpp"
#include "xplane/family_rules.hpp"
#include "xplane/flight_plan.hpp"

namespace panelora::xplane {

// What the reader needs from the layers above it. Every member may be empty: that part is then
// skipped (no layout database yet, no texture link, ...).
struct TelemetryReaderDeps {
    // Sends a message to every client.
    std::function<void(const Json& message)> broadcast;
    // The layout database's type for an aircraft key, when it has a layout with a type.
    std::function<std::optional<std::string>(const std::string& key)> layout_type;
    // The process-wide texture link: whether it runs, and how to stop and reset it.
    std::function<bool()> texture_link_running;
    std::function<void()> stop_texture_link;
    std::function<void()> reset_texture_link;
    // The X-Plane folder of the running X-Plane process.
    std::function<std::optional<std::filesystem::path>()> running_xplane_folder;
};

// Receives every datagram arriving on the X-Plane socket (state.sock) and turns it into client
// messages: RREF replies into telemetry records (family detection, value classes, family rules,
// at most one per TELEMETRY_THROTTLE_SECONDS), DATA row 108 into the flight-director record, and
// the companion plugin's JSON datagrams into the aircraft information message. A task of the
// service loop; the only writer of the telemetry fields of State.
class TelemetryReader {
  public:
    TelemetryReader(const core::Config& config, core::State& state, TelemetryReaderDeps deps = {});

    boost::asio::awaitable<void> run();

    // One datagram, as it arrived at `now` (monotonic seconds). Exposed for tests.
    void handle_datagram(std::span<const std::uint8_t> datagram, double now);

    // The telemetry message of an RREF reply, or nullopt when nothing is to be sent (an empty
    // record, or the throttle). Updates LAST_XPLANE_DATA and the detection state.
    std::optional<Json> handle_rref(const std::vector<RrefValue>& pairs, double now);
    // The flight-director message of DATA rows, or nullopt without row 108.
    std::optional<Json> handle_data(const std::vector<DataRow>& rows) const;
    // The aircraft information message of a plugin datagram, or nullopt when it is dropped.
    std::optional<Json> handle_plugin(std::string_view text);

    // What the family rules remember; the generic control fallback reads the heading bug.
    const FamilyMemory& family_memory() const { return _memory; }
    FamilyMemory& family_memory() { return _memory; }

  private:
    void _detect_family(const RrefValue& pair);
    void _on_aircraft_change(Json& aircraft, const std::string& name,
                             const std::string& previous_name, const std::string& icao,
                             const std::string& key, const core::AircraftRecord& catalogue);
    void _broadcast(const Json& message) const;

    const core::Config& _config;
    core::State& _state;
    TelemetryReaderDeps _deps;
    double _last_broadcast = 0.0;
    FamilyMemory _memory;
    FlightPlanCache _flight_plan;
};

}  // namespace panelora::xplane
