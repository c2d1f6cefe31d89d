#pragma once

#include <map>
#include <string>

#include "core/formats/json.hpp"
#include "core/runtime/state.hpp"

namespace panelora::xplane {

// What the family rules remember across RREF replies, since a reply carries only some values.
// Owned by the telemetry reader; the generic control fallback borrows the X-Crafts heading bug.
// Service thread only.
struct FamilyMemory {
    // ToLiss mode flags.
    std::map<std::string, int> toliss{
        {"ap1", 0}, {"ap2", 0}, {"spd_mgd", 0}, {"hdg_mgd", 0}, {"alt_mgd", 0}};
    // Zibo mode flags, the other families' modes and the four autopilot targets.
    Json zibo{{"cmd_a", 0},   {"cmd_b", 0},   {"lnav", 0},   {"vnav", 0},
              {"hdg_sel", 0}, {"lvl_chg", 0}, {"vorloc", 0}, {"app", 0}};
    // The X-Crafts heading bug ("hdg_bug"), while one has been seen for the loaded aircraft.
    std::map<std::string, double> xcrafts{{"hdg_bug", 0.0}};
};

// The aircraft-family rules applied to every telemetry record built from one RREF reply: each
// family's autopilot targets copied onto the standard keys, its mode flags and targets
// remembered across replies (a reply carries only some values), and the flight-mode texts.
// Exactly one rule runs, the first that applies: Zibo, ToLiss, Phenom, X-Crafts, Q4XP, default.
// The family is the one `state` has detected.
void apply_family_rules(Json& record, const core::State& state, FamilyMemory& memory);

// Remembers each of the four autopilot targets the record carries and fills in those it lacks.
void apply_target_memory(Json& record, FamilyMemory& memory);

// Adds lat_color, vert_color and spd_color: "green", or "magenta" for the managed modes while an
// X-Crafts aircraft is loaded.
void add_mode_colours(Json& record, bool xcrafts_detected);

}  // namespace panelora::xplane
