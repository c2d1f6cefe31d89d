#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/config.hpp"
#include "core/json.hpp"
#include "core/state.hpp"

namespace panelora::xplane {

// The largest flight-plan log read; anything bigger is not a flight plan.
inline constexpr std::uintmax_t MAX_FLIGHT_PLAN_LOG_BYTES = 16 * 1024 * 1024;

// The waypoints of an X-Crafts flight-plan log, with the special points (TOC, TOD, ...) placed on
// their legs: a list of {"seq", "ident", "lat", "lon", "alt", "len", "type": "WPT"} and
// {"ident", "lat", "lon", "alt", "type"} records. Lines that cannot be read are skipped.
Json parse_flight_plan(std::string_view log_text);

// The plan of Log_X-Crafts_fplan.txt in the X-Plane folder, parsed again only when the file's
// time or size changed (the cache lives in `state`). nullopt when there is no log; an empty list
// after a failure, which is logged.
std::optional<Json> parse_xcrafts_log(const core::Config& config, core::State& state,
                                      const std::filesystem::path& xp_path);

}  // namespace panelora::xplane
