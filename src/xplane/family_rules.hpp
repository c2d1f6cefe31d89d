#pragma once

#include "core/json.hpp"
#include "core/state.hpp"

namespace panelora::xplane {

// The aircraft-family rules applied to every telemetry record built from one RREF reply: each
// family's autopilot targets copied onto the standard keys, its mode flags and targets
// remembered across replies (a reply carries only some values), and the flight-mode texts.
// Exactly one rule runs, the first that applies: Zibo, ToLiss, Phenom, X-Crafts, Q4XP, default.
// The memories live in state.ZIBO_STATE and state.TOLISS_STATE. Service thread only.
void apply_family_rules(Json& record, core::State& state);

// Remembers each of the four autopilot targets the record carries and fills in those it lacks.
void apply_target_memory(Json& record, core::State& state);

// Adds lat_color, vert_color and spd_color: "green", or "magenta" for the managed modes while an
// X-Crafts aircraft is loaded.
void add_mode_colours(Json& record, bool xcrafts_detected);

}  // namespace panelora::xplane
