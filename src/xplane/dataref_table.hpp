/*
 * Defines which X-Plane datarefs are subscribed, how often each is sent, and how a received float
 * turns into a telemetry value. A subscription pairs a row's id with its path, while a reply
 * carries only ids and floats, so find_dataref leads from the id back to the row and convert_value
 * then applies the row's value class. Ids must therefore be unique across the table. The order of
 * the rows matters for sending only, as the lookup sorts its own index. The table and the rate
 * rules are compile-time constants and need no set-up.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/formats/json.hpp"

namespace panelora::xplane {

// How a received 32-bit float becomes a telemetry value.
enum class ValueClass {
    // Nothing is checked or rounded: NaN and infinity are passed on, and the float's own
    // inexactness becomes visible, so 0.1 arrives as about 0.100000001490116. Latitude and
    // longitude use this class, since two decimals of a degree of latitude would be steps of about
    // a kilometre.
    raw,           // the float widened to a double
    // An altitude of 35000.9 becomes 35000 and a vertical speed of -750.8 becomes -750, not -751.
    // This is the one class where a conversion can fail, because NaN and infinity give nullopt.
    // Finite values too large for 64 bits are limited to 9.2e18 in either direction.
    integer,       // truncated toward zero
    // Exactly 0.5 is false, and so are negative values and NaN, for which the comparison does not
    // hold. A dataref that distinguishes 1 from 2 loses that difference here, so a mode with
    // several states needs another class.
    boolean,       // true above 0.5
    // 0.125 is exact in binary and lies halfway between 0.12 and 0.13, so it becomes 0.12. 2.675
    // is no true halfway case: as a float it is about 2.67499995 and becomes 2.67. Flags given
    // this class, such as is_paused, reach the record as numbers and not as booleans.
    two_decimals,  // rounded to two decimals, halfway to even on the exact binary value
};

// The rows below fill these fields by position, so their order here must match. Path and key have
// the same type, and swapping them in a row would still compile. Both are views of string
// literals, so the copy that find_dataref returns stays usable for the whole run.
struct DatarefEntry {
    // If two rows had the same id, the lookup would return the earlier one for both, and the later
    // row's key would never be found. The number also decides the rate through is_high_rate, so
    // renumbering a row can change how often it is sent.
    std::int32_t id;
    // Must fit the 400-byte path field of the subscription request, which cuts longer paths. One
    // element of an array dataref is chosen by an index in brackets, and each element needs a row
    // and an id of its own, as with N1_percent[0] under 15 and N1_percent[1] under 18.
    std::string_view path;
    // No two rows share a key, so values of different aircraft families can stand side by side in
    // one record. The selected heading, for example, has target_hdg for X-Plane itself and
    // xc_hdg_target, toliss_target_hdg, ph_target_hdg and zibo_target_hdg for the add-on families.
    std::string_view key;  // member name in the telemetry record
    // Sets the JSON type that readers of the record see, so changing it changes the data format
    // for them. Similar values may differ between families: an engaged autopilot is the boolean
    // true under q4xp_ap_engaged but the integer 1 under toliss_ap1 when the dataref sends 1.
    ValueClass value_class;
};

// Ids asked for 60 times a second: flight instruments, position, the X-Crafts flight-plan
// values and the autopilot values of the ToLiss, Zibo and Q4XP families.
constexpr bool is_high_rate(std::int32_t id) {
    // Both ends of each range are included. The ranges do not cover whole families: 208 to 213 of
    // the X-Crafts values stay at the lower rate, and 302 is skipped because no row uses it. A new
    // row gets the higher rate only if its id falls into one of these ranges or is added here.
    return (id >= 1 && id <= 8) || (id >= 201 && id <= 207) || id == 301 ||
           (id >= 303 && id <= 309) || (id >= 501 && id <= 512) || id == 601;
}

// Subscription rate of an id, in requests per second.
constexpr std::int32_t subscription_rate(std::int32_t id) {
    // Id 5, the roll angle, gets 60 and id 120, the radio altimeter, gets 30. Of the 108 rows 36
    // are fast and 72 slow, which asks for 36 * 60 + 72 * 30 = 4320 values a second in total. An
    // id without a row also yields 30, so the result does not tell whether an id is subscribed.
    return is_high_rate(id) ? 60 : 30;
}

// Every subscribed dataref, in the order the subscriptions are sent. The id ranges name the
// families: 1-122 X-Plane, 201-213 X-Crafts, 301-309 ToLiss, 401-405 Phenom, 501-512 Zibo,
// 601 Q4XP, 700-728 SimLoad Manager, 812-818 X-Plane's ground services.
inline constexpr std::array<DatarefEntry, 108> DATAREF_MAPPING = {{
    {1, "sim/cockpit2/gauges/indicators/airspeed_kts_pilot", "spd", ValueClass::two_decimals},
    {2, "sim/cockpit2/gauges/indicators/altitude_ft_pilot", "alt", ValueClass::integer},
    {120, "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot", "radio_alt",
     ValueClass::two_decimals},
    {3, "sim/cockpit2/gauges/indicators/heading_AHARS_deg_mag_pilot", "hdg",
     ValueClass::two_decimals},
    {4, "sim/cockpit2/gauges/indicators/pitch_AHARS_deg_pilot", "pitch", ValueClass::two_decimals},
    {5, "sim/cockpit2/gauges/indicators/roll_AHARS_deg_pilot", "roll", ValueClass::two_decimals},
    {6, "sim/cockpit2/gauges/indicators/vvi_fpm_pilot", "vvi", ValueClass::integer},
    {7, "sim/flightmodel/position/latitude", "lat", ValueClass::raw},
    {8, "sim/flightmodel/position/longitude", "lon", ValueClass::raw},
    {16, "sim/cockpit/radios/gps_dme_speed_kts", "gs", ValueClass::raw},
    {17, "sim/flightmodel/misc/machno", "mach", ValueClass::raw},
    {12, "sim/cockpit2/controls/flap_ratio", "flaps", ValueClass::raw},
    {13, "sim/cockpit2/controls/gear_handle_down", "gear", ValueClass::raw},
    {14, "sim/cockpit2/controls/speedbrake_ratio", "sbrake", ValueClass::raw},
    {15, "sim/cockpit2/engine/indicators/N1_percent[0]", "n1", ValueClass::raw},
    {18, "sim/cockpit2/engine/indicators/N1_percent[1]", "n1_2", ValueClass::raw},
    {19, "sim/cockpit2/engine/actuators/prop_mode[0]", "rev1", ValueClass::two_decimals},
    {20, "sim/cockpit2/engine/actuators/prop_mode[1]", "rev2", ValueClass::two_decimals},
    {21, "sim/cockpit2/fuel/fuel_total_weight_kg", "fuel_total", ValueClass::raw},
    {22, "sim/cockpit2/fuel/fuel_quantity[0]", "fuel1", ValueClass::raw},
    {23, "sim/cockpit2/fuel/fuel_quantity[1]", "fuel2", ValueClass::raw},
    {31, "sim/flightmodel/weight/m_total", "gw", ValueClass::raw},
    {32, "sim/flightmodel/weight/m_payload", "payload", ValueClass::raw},
    {11, "sim/cockpit2/annunciators/master_caution", "warn", ValueClass::boolean},
    {24, "sim/cockpit2/ice/ice_detected", "ice_det", ValueClass::boolean},
    {25, "sim/cockpit2/ice/ice_surface_heat_on", "anti_ice", ValueClass::boolean},
    {10, "sim/cockpit2/autopilot/servos_on", "ap", ValueClass::boolean},
    {9, "sim/cockpit2/autopilot/flight_director_mode", "fd", ValueClass::boolean},
    {26, "sim/cockpit2/autopilot/autothrottle_enabled", "at_en", ValueClass::boolean},
    {27, "sim/cockpit2/autopilot/heading_mode", "lat_mode", ValueClass::two_decimals},
    {28, "sim/cockpit2/autopilot/altitude_mode", "vert_mode", ValueClass::two_decimals},
    {29, "sim/cockpit2/autopilot/altitude_dial_ft", "target_alt", ValueClass::raw},
    {30, "sim/cockpit2/autopilot/airspeed_dial_kts_mach", "target_spd", ValueClass::raw},
    {50, "sim/cockpit/autopilot/heading_mag", "target_hdg", ValueClass::two_decimals},
    {51, "sim/cockpit2/autopilot/altitude_hold_armed", "alt_armed", ValueClass::two_decimals},
    {52, "sim/cockpit2/autopilot/flight_director_pitch_deg", "fd_pitch", ValueClass::two_decimals},
    {53, "sim/cockpit2/autopilot/flight_director_roll_deg", "fd_roll", ValueClass::two_decimals},
    {54, "sim/cockpit/autopilot/current_altitude", "ap_current_alt", ValueClass::raw},
    {55, "sim/cockpit2/autopilot/vvi_dial_fpm", "target_vs", ValueClass::raw},
    {60, "sim/cockpit2/gauges/indicators/max_mach_number_or_speed_kias", "max_spd",
     ValueClass::two_decimals},
    {61, "sim/aircraft/view/acf_Vso", "vs0", ValueClass::two_decimals},
    {119, "sim/time/paused", "is_paused", ValueClass::two_decimals},
    {121, "sim/cockpit2/radios/indicators/fms_distance_to_tod_nm_pilot", "fms_tod_dist",
     ValueClass::two_decimals},
    {122, "sim/cockpit2/radios/indicators/fms_distance_to_toc_nm_pilot", "fms_toc_dist",
     ValueClass::two_decimals},
    {201, "XCrafts/FMS_TOC_ref_waypoint", "xc_toc_idx", ValueClass::integer},
    {202, "XCrafts/FMS_TOD_ref_waypoint", "xc_tod_idx", ValueClass::integer},
    {203, "XCrafts/FMS_TOC_ref_distance", "xc_toc_dist", ValueClass::raw},
    {204, "XCrafts/FMS_TOD_ref_distance", "xc_tod_dist", ValueClass::raw},
    {205, "XCrafts/FMS_TOC_ref_altitude", "xc_toc_alt", ValueClass::raw},
    {206, "XCrafts/FMS_TOD_ref_altitude", "xc_tod_alt", ValueClass::raw},
    {207, "XCrafts/FMOD/TOD_alert", "xc_tod_alert", ValueClass::integer},
    {208, "XCrafts/ERJ/MFD/Heading_Bug", "xc_hdg_target", ValueClass::raw},
    {209, "XCrafts/ERJ/autopilot/airspeed_mode", "xc_spd_mode", ValueClass::integer},
    {210, "XCrafts/ERJ/autopilot/autothrottle_system_active", "xc_at_active", ValueClass::integer},
    {211, "XCrafts/ERJ/autopilot/altitude_mode", "xc_vert_mode", ValueClass::integer},
    {212, "XCrafts/ERJ/autopilot/mode_hnav", "xc_lat_mode", ValueClass::integer},
    {213, "XCrafts/ERJ/autopilot/altitude", "xc_alt_target", ValueClass::raw},
    {301, "AirbusFBW/APHDG", "toliss_target_hdg", ValueClass::raw},
    {303, "AirbusFBW/APVS", "toliss_target_vs", ValueClass::raw},
    {304, "AirbusFBW/SPDmanaged", "toliss_spd_managed", ValueClass::integer},
    {305, "AirbusFBW/HDGmanaged", "toliss_hdg_managed", ValueClass::integer},
    {306, "AirbusFBW/ALTmanaged", "toliss_alt_managed", ValueClass::integer},
    {307, "AirbusFBW/AP1Engage", "toliss_ap1", ValueClass::integer},
    {308, "AirbusFBW/AP2Engage", "toliss_ap2", ValueClass::integer},
    {309, "AirbusFBW/ATHRmode", "toliss_athr", ValueClass::integer},
    {401, "aerobask/gfc700_knob_spd", "ph_target_spd", ValueClass::raw},
    {402, "aerobask/gfc700_knob_hdg", "ph_target_hdg", ValueClass::raw},
    {403, "aerobask/gfc700_knob_alti", "ph_target_alt", ValueClass::raw},
    {404, "aerobask/gfc700_knob_vvi", "ph_target_vs", ValueClass::raw},
    {405, "aerobask/autopilot/mode_hnav", "ph_hnav", ValueClass::integer},
    {501, "laminar/B738/autopilot/mcp_alt_dial", "zibo_target_alt", ValueClass::raw},
    {502, "laminar/B738/autopilot/mcp_hdg_dial", "zibo_target_hdg", ValueClass::raw},
    {503, "laminar/B738/autopilot/mcp_speed_dial_kts_mach", "zibo_target_spd", ValueClass::raw},
    {504, "laminar/B738/autopilot/vvi_dial_fpm", "zibo_target_vs", ValueClass::raw},
    {505, "laminar/B738/autopilot/lnav_status", "zibo_lnav", ValueClass::integer},
    {506, "laminar/B738/autopilot/vnav_status1", "zibo_vnav", ValueClass::integer},
    {507, "laminar/B738/autopilot/lvl_chg_status", "zibo_lvl_chg", ValueClass::integer},
    {508, "laminar/B738/autopilot/hdg_sel_status", "zibo_hdg_sel", ValueClass::integer},
    {509, "laminar/B738/autopilot/cmd_a_status", "zibo_cmd_a", ValueClass::integer},
    {510, "laminar/B738/autopilot/cmd_b_status", "zibo_cmd_b", ValueClass::integer},
    {511, "laminar/B738/autopilot/app_status", "zibo_app", ValueClass::integer},
    {512, "laminar/B738/autopilot/vorloc_status", "zibo_vorloc", ValueClass::integer},
    {601, "FJS/Q4XP/AFCS/AP_Engaged", "q4xp_ap_engaged", ValueClass::boolean},
    {700, "FlyWithLua/SimLoadManager/pax_done", "slm_pax_loaded", ValueClass::two_decimals},
    {701, "FlyWithLua/SimLoadManager/pax_total", "slm_pax_total", ValueClass::two_decimals},
    {702, "FlyWithLua/SimLoadManager/cargo_done", "slm_cargo_loaded", ValueClass::two_decimals},
    {703, "FlyWithLua/SimLoadManager/cargo_total", "slm_cargo_total", ValueClass::two_decimals},
    {704, "FlyWithLua/SimLoadManager/fuel_done", "slm_fuel_loaded", ValueClass::two_decimals},
    {705, "FlyWithLua/SimLoadManager/fuel_total", "slm_fuel_total", ValueClass::two_decimals},
    {706, "FlyWithLua/SimLoadManager/state", "slm_status", ValueClass::two_decimals},
    {707, "FlyWithLua/SimLoadManager/eta_total_sec", "slm_eta_total", ValueClass::two_decimals},
    {708, "FlyWithLua/SimLoadManager/location_mode", "slm_location_mode", ValueClass::two_decimals},
    {720, "FlyWithLua/SimLoadManager/loadsheet/diff_cargo", "ls_diff_cargo",
     ValueClass::two_decimals},
    {721, "FlyWithLua/SimLoadManager/loadsheet/diff_fuel_block", "ls_diff_fuel",
     ValueClass::two_decimals},
    {722, "FlyWithLua/SimLoadManager/loadsheet/diff_pax", "ls_diff_pax", ValueClass::two_decimals},
    {723, "FlyWithLua/SimLoadManager/loadsheet/diff_payload", "ls_diff_payload",
     ValueClass::two_decimals},
    {724, "FlyWithLua/SimLoadManager/loadsheet_ready", "ls_ready", ValueClass::two_decimals},
    {725, "FlyWithLua/SimLoadManager/loadsheet/actual_cargo", "ls_actual_cargo",
     ValueClass::two_decimals},
    {726, "FlyWithLua/SimLoadManager/loadsheet/actual_fuel_block", "ls_actual_fuel",
     ValueClass::two_decimals},
    {727, "FlyWithLua/SimLoadManager/loadsheet/actual_pax", "ls_actual_pax",
     ValueClass::two_decimals},
    {728, "FlyWithLua/SimLoadManager/loadsheet/actual_payload", "ls_actual_payload",
     ValueClass::two_decimals},
    {812, "sim/flightmodel2/gear/is_chocked[0]", "xp_chocks_val", ValueClass::two_decimals},
    {813, "sim/cockpit2/electrical/GPU_generator_volts", "xp_gpu_volts", ValueClass::two_decimals},
    {814, "sim/graphics/animation/ground_traffic/jetway_deploy_ratio", "xp_jetway_val",
     ValueClass::two_decimals},
    {815, "sim/cockpit2/electrical/GPU_can_be_called_for", "xp_gpu_avail",
     ValueClass::two_decimals},
    {816, "sim/flightmodel/failures/onground_any", "xp_onground", ValueClass::boolean},
    {817, "sim/cockpit/electrical/gpu_on", "xp_gpu_switch", ValueClass::two_decimals},
    {818, "sim/cockpit2/switches/door_open_ratio", "xp_door_open", ValueClass::two_decimals},
}};

// A received value as the telemetry record holds it: a double for raw (the float widened
// exactly), an integer, a boolean, or a double rounded to two decimals (halfway cases to even on
// the exact binary value). nullopt for a NaN or infinite value of the integer class, which has
// no integer form.
std::optional<Json> convert_value(ValueClass value_class, float value);

// The table row of an id, or nullopt for ids that are not subscribed.
std::optional<DatarefEntry> find_dataref(std::int32_t id);

}  // namespace panelora::xplane
