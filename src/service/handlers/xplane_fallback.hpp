#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/formats/json.hpp"
#include "core/runtime/state.hpp"
#include "xplane/family_rules.hpp"
#include "xplane/xplane_link.hpp"

namespace panelora::service {

// What a generic control key becomes in X-Plane: commands to run, or one dataref to write.
struct XplaneAction {
    std::vector<std::string> commands;
    std::optional<std::pair<std::string, double>> dataref;
    bool operator==(const XplaneAction&) const = default;
};

// The X-Plane action of a generic key ("pause", "inc_alt", "sim/...", ...) for the loaded
// aircraft, chosen by its name (case-sensitive) and, for the E-Jets, the X-Crafts flag and heading
// bug the telemetry reader remembers. Keys it does not know give an empty action.
XplaneAction xplane_fallback_action(std::string_view key, std::string_view aircraft_name,
                                    const core::State& state, const xplane::FamilyMemory& memory);

// The increment and decrement part of the above, for the fourteen inc_/dec_ keys.
XplaneAction _handle_inc_dec(std::string_view key, std::string_view aircraft_name,
                             const core::State& state, const xplane::FamilyMemory& memory);

// Sends the fallback action of a key.
void handle_xplane_fallback(const xplane::XplaneLink& xplane, const core::State& state,
                            const xplane::FamilyMemory& memory, std::string_view key,
                            std::string_view aircraft_name);

// The dataref an absolute "set_val" of `type` ("alt", "hdg", "spd", "thr") writes, by the first
// detection flag that is set (X-Crafts, ToLiss, Zibo, Phenom), else the default aircraft's.
std::optional<std::string> set_val_dataref(std::string_view type, const core::State& state);

}  // namespace panelora::service
