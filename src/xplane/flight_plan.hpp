#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/configuration/config.hpp"
#include "core/formats/json.hpp"

namespace panelora::xplane {

// The largest flight-plan log read; anything bigger is not a flight plan.
inline constexpr std::uintmax_t MAX_FLIGHT_PLAN_LOG_BYTES = 16 * 1024 * 1024;

// The waypoints of an X-Crafts flight-plan log, with the special points (TOC, TOD, ...) placed on
// their legs: a list of {"seq", "ident", "lat", "lon", "alt", "len", "type": "WPT"} and
// {"ident", "lat", "lon", "alt", "type"} records. Lines that cannot be read are skipped.
Json parse_flight_plan(std::string_view log_text);

// The log as it was read last, so that an unchanged one is not parsed again.
struct FlightPlanCache {
    double mtime = 0.0;
    std::int64_t size = 0;
    std::optional<Json> plan;
};

// The plan of Log_X-Crafts_fplan.txt in the X-Plane folder, parsed again only when the file's
// time or size changed. nullopt when there is no log; an empty list after a failure, which is
// logged.
std::optional<Json> parse_xcrafts_log(const core::Config& config, FlightPlanCache& cache,
                                      const std::filesystem::path& xp_path);

}  // namespace panelora::xplane
