/*
 * Translates short keys into X-Plane command paths through a table fixed at compile time. The
 * array size is written out: an entry too many does not compile, while a size set too high leaves
 * blank pairs that an empty key would match.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace panelora::service {

// Load-manager and ground-service keys, each standing for one X-Plane command. The first nine
// drive the SimLoad Manager script, the rest are X-Plane's own.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 16> SIMLOAD_COMMANDS = {{
    {"slm_import_simbrief", "FlyWithLua/SimloadManager/ImportSimbrief"},
    {"slm_start_loading", "FlyWithLua/SimloadManager/StartLoading"},
    {"slm_start_unloading", "FlyWithLua/SimloadManager/StartUnloading"},
    {"slm_reset", "FlyWithLua/SimloadManager/Reset"},
    {"slm_toggle_stairs", "FlyWithLua/SimloadManager/ToggleOwnStairs"},
    {"slm_dashboard", "FlyWithLua/SimloadManager/SimloadManagerToggle"},
    {"slm_loc_gate_no_jetway", "FlyWithLua/SimloadManager/LocationGateNoJetway"},
    {"slm_loc_gate_jetway", "FlyWithLua/SimloadManager/LocationJetway"},
    {"slm_loc_remote", "FlyWithLua/SimloadManager/LocationRemote"},
    {"xp_toggle_jetway", "sim/ground_ops/jetway"},
    {"xp_request_gs", "sim/ground_ops/ground_service_request"},
    {"xp_gpu_on_cmd", "sim/electrical/GPU_on"},
    {"xp_gpu_off_cmd", "sim/electrical/GPU_off"},
    {"xp_gpu_request", "sim/ground_ops/toggle_gpu_request"},
    {"xp_chocks_on_cmd", "sim/flight_controls/install_chocks"},
    {"xp_chocks_off_cmd", "sim/flight_controls/remove_chocks"},
}};

// Compares whole keys with exact case: "slm_reset" gives "FlyWithLua/SimloadManager/Reset",
// "SLM_RESET" gives nullopt. The returned view points at a string literal, so it stays valid after
// the call.
constexpr std::optional<std::string_view> simload_command(std::string_view key) {
    for (const auto& [name, command] : SIMLOAD_COMMANDS) {
        if (name == key) {
            return command;
        }
    }
    return std::nullopt;
}

}  // namespace panelora::service
