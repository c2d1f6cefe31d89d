/*
 * Two compile-time tables pair the short keys used by clients and the telemetry record with the
 * names the simulator knows: one for variables to read, one for events to trigger. The row count
 * is part of each array's type, so a new row needs the number raised with it: one row too many
 * does not compile, while a count set too high silently adds rows whose key and name are empty.
 * Nothing checks for duplicate keys.
 */
#pragma once

#include <array>
#include <string_view>

namespace panelora::msfs {

// Both members are views and own no text. The rows here point at string literals, which live as
// long as the program; a row built at run time would have to keep its text alive itself. The
// engine suffix is part of the name, not of the key: "n1_2" is the record member and "TURB ENG
// N1:2" is what the simulator is asked for, so the two numbers must be kept in step by hand.
struct MsfsRow {
    std::string_view key;   // member of the telemetry record, or client command key
    std::string_view name;  // SimConnect simulation variable or event
};

// Telemetry record key -> simulation variable, in record order. ":n" picks the n-th engine.
inline constexpr std::array<MsfsRow, 42> MSFS_MAPPING = {{
    {"icao", "ATC MODEL"},
    {"spd", "AIRSPEED INDICATED"},
    {"vs0", "DESIGN SPEED VS0"},
    {"alt", "INDICATED ALTITUDE"},
    {"radio_alt", "RADIO HEIGHT"},
    {"hdg", "PLANE HEADING DEGREES MAGNETIC"},
    {"pitch", "ATTITUDE INDICATOR PITCH DEGREES"},
    {"roll", "ATTITUDE INDICATOR BANK DEGREES"},
    {"vvi", "VERTICAL SPEED"},
    {"lat", "PLANE LATITUDE"},
    {"lon", "PLANE LONGITUDE"},
    {"gs", "GROUND VELOCITY"},
    {"mach", "AIRSPEED MACH"},
    {"flaps", "FLAPS HANDLE PERCENT"},
    {"gear", "GEAR HANDLE POSITION"},
    {"sbrake", "SPOILERS HANDLE POSITION"},
    {"n1", "TURB ENG N1:1"},
    {"n1_2", "TURB ENG N1:2"},
    {"fuel_total", "FUEL TOTAL QUANTITY WEIGHT"},
    {"fuel1", "FUEL TANK LEFT MAIN QUANTITY"},
    {"fuel2", "FUEL TANK RIGHT MAIN QUANTITY"},
    {"gw", "TOTAL WEIGHT"},
    {"empty_weight", "EMPTY WEIGHT"},
    {"warn", "MASTER CAUTION ACTIVE"},
    {"ice_det", "STRUCTURAL ICE PCT"},
    {"anti_ice", "STRUCTURAL DEICE SWITCH"},
    {"ap", "AUTOPILOT MASTER"},
    {"fd", "AUTOPILOT FLIGHT DIRECTOR ACTIVE"},
    {"at_en", "AUTOPILOT THROTTLE ARM"},
    {"lat_mode", "AUTOPILOT HEADING LOCK"},
    {"vert_mode", "AUTOPILOT ALTITUDE LOCK"},
    {"target_alt", "AUTOPILOT ALTITUDE LOCK VAR"},
    {"target_spd", "AUTOPILOT AIRSPEED HOLD VAR"},
    {"rev1", "TURB ENG REVERSE NOZZLE PERCENT:1"},
    {"rev2", "TURB ENG REVERSE NOZZLE PERCENT:2"},
    {"ap_nav", "AUTOPILOT NAV1 LOCK"},
    {"ap_apr", "AUTOPILOT APPROACH HOLD"},
    {"ap_bc", "AUTOPILOT BACKCOURSE HOLD"},
    {"ap_vs", "AUTOPILOT VERTICAL HOLD"},
    {"ap_flc", "AUTOPILOT FLIGHT LEVEL CHANGE"},
    {"ap_gs", "AUTOPILOT GLIDESLOPE HOLD"},
    {"gps_drives_nav", "GPS DRIVES NAV1"},
}};

// Client command key -> simulator event. Every key is also a command clients may send while
// MSFS is the active simulator.
inline constexpr std::array<MsfsRow, 21> MSFS_COMMANDS = {{
    {"pause", "PAUSE_TOGGLE"},
    {"ap_toggle", "AUTOPILOT_MASTER_TOGGLE"},
    {"inc_spd", "AP_SPD_VAR_INC"},
    {"dec_spd", "AP_SPD_VAR_DEC"},
    {"inc_hdg", "HEADING_BUG_INC"},
    {"dec_hdg", "HEADING_BUG_DEC"},
    {"inc_alt", "AP_ALT_VAR_INC_ENGLISH"},
    {"dec_alt", "AP_ALT_VAR_DEC_ENGLISH"},
    {"inc_vs", "AP_VS_VAR_INC"},
    {"dec_vs", "AP_VS_VAR_DEC"},
    {"set_alt", "AP_ALT_VAR_SET_ENGLISH"},
    {"set_spd", "AP_SPD_VAR_SET"},
    {"set_hdg", "HEADING_BUG_SET"},
    {"set_vs", "AP_VS_VAR_SET_ENGLISH"},
    {"msfs_toggle_gpu", "TOGGLE_EXTERNAL_POWER"},
    {"msfs_toggle_jetway", "TOGGLE_JETWAY"},
    {"msfs_req_fuel", "REQUEST_FUEL_KEY"},
    {"msfs_req_catering", "REQUEST_CATERING"},
    {"msfs_req_baggage", "REQUEST_BAGGAGE"},
    {"msfs_toggle_pushback", "KEY_TOGGLE_PUSHBACK"},
    {"set_thr", "THROTTLE_SET"},
}};

}  // namespace panelora::msfs
