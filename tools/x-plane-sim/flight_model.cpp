/*
 * Simulates one of two aircraft flying a racetrack after take-off, and publishes its state under
 * X-Plane dataref and command names. Callers drive time through advance(), which cuts it into
 * short steps; _step() then moves heading, height, speed, fuel and position toward what the
 * autopilot settings ask for. Reads, writes and commands look up a name in a static table, whose
 * captureless lambdas act on the same fields that _step() uses. A written setting therefore takes
 * effect gradually, on the following steps. The public calls that touch flight state hold one
 * mutex, while the private helpers expect it to be held already.
 */
#include "flight_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace panelora::sim {

namespace {

// Radians per degree: multiply by it before calling sin, cos or tan, and divide by it to turn an
// atan result back into degrees.
constexpr double DEGREES = std::numbers::pi / 180.0;
constexpr double LARGEST_STEP = 0.05;         // seconds per integration step
constexpr double RUNWAY_LEG_SECONDS = 40.0;   // straight out before the first turn
constexpr double PATTERN_LEG_SECONDS = 60.0;  // each side of the racetrack
constexpr double STANDARD_RATE = 3.0;         // degrees a second
// Decides when the selected altitude counts as captured in the published modes. The steering in
// _step() does not use it and keeps closing the remaining feet.
constexpr double CAPTURE_BAND_FT = 100.0;

// Designated initializers must follow the member order of AircraftProfile. Speeds are tied to each
// other: _step() holds the target at or above 1.2 times the stall speed, here 134.4 kt, so the
// initial 155 kt lies inside the range. The published total mass starts at 44300 + 13500 + 6500 =
// 64300 kg.
const AircraftProfile TOLISS = {
    .family = Family::toliss,
    .name = "Airbus A320neo",
    .icao = "A20N",
    .author = "ToLiss",
    .panel_type = "Airbus",
    .avionics = "Thales",
    .airport = "LFBO",
    .airport_name = "Toulouse Blagnac",
    .latitude = 43.6293,
    .longitude = 1.3638,
    .elevation_ft = 499,
    .runway_heading = 323,
    .initial_speed_kt = 155,
    .climb_speed_kt = 250,
    .climb_fpm = 2500,
    .cruise_alt_ft = 10000,
    .max_speed_kt = 350,
    .stall_speed_kt = 112,
    .angle_of_attack = 3.0,
    .initial_flaps = 0.25,
    .flaps_up_agl_ft = 3000,
    .fuel_kg = 6500,
    .fuel_burn_kg_s = 0.7,
    .empty_kg = 44300,
    .payload_kg = 13500,
};

// The same limits apply at a smaller scale: the speed floor is 1.2 * 48 = 57.6 kt, just under the
// initial 62 kt. Flaps retract above 433 + 800 = 1233 ft, because flaps_up_agl_ft is counted from
// the airport elevation.
const AircraftProfile CESSNA = {
    .family = Family::default_family,
    .name = "Cessna 172 SP",
    .icao = "C172",
    .author = "Laminar Research",
    .panel_type = "G1000",
    .avionics = "Garmin",
    .airport = "KSEA",
    .airport_name = "Seattle-Tacoma",
    .latitude = 47.4490,
    .longitude = -122.3093,
    .elevation_ft = 433,
    .runway_heading = 160,
    .initial_speed_kt = 62,
    .climb_speed_kt = 80,
    .climb_fpm = 700,
    .cruise_alt_ft = 5500,
    .max_speed_kt = 163,
    .stall_speed_kt = 48,
    .angle_of_attack = 4.5,
    .initial_flaps = 0.1,
    .flaps_up_agl_ft = 800,
    .fuel_kg = 150,
    .fuel_burn_kg_s = 0.011,
    .empty_kg = 767,
    .payload_kg = 170,
};

// Brings an angle of any size into one turn starting at 0, so 370 becomes 10 and -10 becomes 350.
double wrap360(double degrees) {
    const double wrapped = std::fmod(degrees, 360.0);
    // fmod keeps the sign of its input, so a negative remainder needs one more turn added.
    return wrapped < 0 ? wrapped + 360.0 : wrapped;
}

// Gives the shortest signed turn, from -180 up to but not including 180. A difference of 350
// becomes -10, a small left turn, and exactly 180 becomes -180, so a reversal goes left.
double wrap180(double degrees) {
    const double wrapped = wrap360(degrees + 180.0) - 180.0;
    return wrapped;
}

// Moves toward the target by at most largest_change and lands on it exactly without overshooting.
// largest_change must not be negative, since std::clamp needs its lower bound at or below the
// upper one. With 0, 25 and 0.25 the result is 0.25.
double approach(double current, double target, double largest_change) {
    return current + std::clamp(target - current, -largest_change, largest_change);
}

// Reads a switch from a dataref number: 1 is on, while 0, 0.5 and negative values are off.
bool on(double value) {
    return value > 0.5;
}

}  // namespace

// The match is exact and case-sensitive; any other name gives nullopt, leaving the caller to
// choose what happens.
std::optional<Family> parse_family(std::string_view name) {
    if (name == "toliss") {
        return Family::toliss;
    }
    if (name == "default") {
        return Family::default_family;
    }
    return std::nullopt;
}

// The returned reference points to a constant that lives as long as the program. Any family other
// than toliss gets the light aircraft.
const AircraftProfile& profile_of(Family family) {
    return family == Family::toliss ? TOLISS : CESSNA;
}

// A published dataref: how it is read and, when writable, written.
struct FlightModel::Dataref {
    std::string_view path;
    std::string_view units;
    // Called with the model's mutex held, so an entry must use fields and private helpers and not
    // the public methods, which would lock again.
    double (*read)(const FlightModel&);
    // Null marks the entry as read-only: write() refuses it and datarefs() reports it as not
    // writable. A writer limits the value to its own range, since write() checks only that it is
    // finite.
    void (*write)(FlightModel&, double) = nullptr;
    // Hides the entry from the other aircraft, for which value() gives 0, write() gives false and
    // datarefs() leaves it out.
    bool toliss_only = false;

    static const std::vector<Dataref>& table();
    // Linear search for the exact path, including any index such as "[0]", which is plain text
    // here. The first match wins, so a path should appear once. The pointer stays valid because
    // the table does not change after it is built.
    static const Dataref* find(std::string_view path) {
        for (const Dataref& entry : table()) {
            if (entry.path == path) {
                return &entry;
            }
        }
        return nullptr;
    }
};

const std::vector<FlightModel::Dataref>& FlightModel::Dataref::table() {
    using M = FlightModel;
    // Built once on first use and shared by all models, which is why each function takes the model
    // as an argument. Several paths can serve one field: the three heading dials all read
    // _selected_heading and write it through _select_heading().
    static const std::vector<Dataref> entries = {
        {"sim/cockpit2/gauges/indicators/airspeed_kts_pilot", "knots",
         [](const M& m) { return m._shown_ias(); }},
        {"sim/cockpit2/gauges/indicators/altitude_ft_pilot", "feet",
         [](const M& m) { return m._altitude; }},
        {"sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot", "feet",
         [](const M& m) { return std::max(0.0, m._altitude - m._profile.elevation_ft); }},
        {"sim/cockpit2/gauges/indicators/heading_AHARS_deg_mag_pilot", "degrees",
         [](const M& m) { return m._heading; }},
        {"sim/cockpit2/gauges/indicators/pitch_AHARS_deg_pilot", "degrees",
         [](const M& m) { return m._shown_pitch(); }},
        {"sim/cockpit2/gauges/indicators/roll_AHARS_deg_pilot", "degrees",
         [](const M& m) { return m._shown_roll(); }},
        {"sim/cockpit2/gauges/indicators/vvi_fpm_pilot", "feet/minute",
         [](const M& m) { return m._vvi; }},
        {"sim/flightmodel/position/latitude", "degrees", [](const M& m) { return m._latitude; }},
        {"sim/flightmodel/position/longitude", "degrees", [](const M& m) { return m._longitude; }},
        {"sim/cockpit/radios/gps_dme_speed_kts", "knots",
         [](const M& m) { return m._true_airspeed(); }},
        {"sim/flightmodel/misc/machno", "mach",
         [](const M& m) { return m._true_airspeed() / 661.5; }},
        {"sim/cockpit2/controls/flap_ratio", "ratio", [](const M& m) { return m._flaps; },
         [](M& m, double v) { m._flaps = std::clamp(v, 0.0, 1.0); }},
        {"sim/cockpit2/controls/gear_handle_down", "boolean",
         [](const M& m) { return m._gear_down; },
         [](M& m, double v) { m._gear_down = on(v) ? 1 : 0; }},
        {"sim/cockpit2/controls/speedbrake_ratio", "ratio",
         [](const M& m) { return m._speedbrake; },
         [](M& m, double v) { m._speedbrake = std::clamp(v, 0.0, 1.0); }},
        {"sim/cockpit2/engine/indicators/N1_percent[0]", "percent",
         [](const M& m) { return 25 + 70 * m._throttle; }},
        {"sim/cockpit2/engine/indicators/N1_percent[1]", "percent",
         [](const M& m) { return 25 + 70 * m._throttle; }},
        {"sim/cockpit2/engine/actuators/prop_mode[0]", "enum", [](const M&) { return 1.0; }},
        {"sim/cockpit2/engine/actuators/prop_mode[1]", "enum", [](const M&) { return 1.0; }},
        {"sim/cockpit2/engine/actuators/throttle_ratio_all", "ratio",
         [](const M& m) { return m._throttle; },
         [](M& m, double v) { m._throttle = std::clamp(v, 0.0, 1.0); }},
        {"sim/cockpit2/fuel/fuel_total_weight_kg", "kilograms",
         [](const M& m) { return m._fuel_kg; }},
        {"sim/cockpit2/fuel/fuel_quantity[0]", "kilograms",
         [](const M& m) { return m._fuel_kg / 2; }},
        {"sim/cockpit2/fuel/fuel_quantity[1]", "kilograms",
         [](const M& m) { return m._fuel_kg / 2; }},
        {"sim/flightmodel/weight/m_total", "kilograms",
         [](const M& m) { return m._profile.empty_kg + m._profile.payload_kg + m._fuel_kg; }},
        {"sim/flightmodel/weight/m_payload", "kilograms",
         [](const M& m) { return m._profile.payload_kg; }},
        {"sim/cockpit2/annunciators/master_caution", "boolean",
         [](const M& m) { return m._master_caution ? 1.0 : 0.0; },
         [](M& m, double v) { m._master_caution = on(v); }},
        {"sim/cockpit2/ice/ice_detected", "boolean", [](const M&) { return 0.0; }},
        {"sim/cockpit2/ice/ice_surface_heat_on", "boolean",
         [](const M& m) { return m._anti_ice ? 1.0 : 0.0; },
         [](M& m, double v) { m._anti_ice = on(v); }},
        {"sim/cockpit2/autopilot/servos_on", "boolean",
         [](const M& m) { return m._autopilot || m._autopilot2 ? 1.0 : 0.0; },
         [](M& m, double v) { m._autopilot = on(v); }},
        {"sim/cockpit2/autopilot/flight_director_mode", "enum",
         [](const M& m) { return m._flight_director ? 2.0 : 0.0; },
         [](M& m, double v) { m._flight_director = on(v); }},
        {"sim/cockpit2/autopilot/autothrottle_enabled", "boolean",
         [](const M& m) { return m._autothrottle ? 1.0 : 0.0; },
         [](M& m, double v) { m._autothrottle = on(v); }},
        {"sim/cockpit2/autopilot/heading_mode", "enum",
         [](const M& m) { return m._route_mode ? 2.0 : 1.0; },
         [](M& m, double v) { m._route_mode = std::lround(v) == 2; }},
        {"sim/cockpit2/autopilot/altitude_mode", "enum",
         [](const M& m) { return m._altitude_captured() ? 2.0 : 4.0; }},
        {"sim/cockpit2/autopilot/altitude_dial_ft", "feet",
         [](const M& m) { return m._selected_altitude; },
         [](M& m, double v) { m._selected_altitude = std::clamp(v, -1000.0, 50000.0); }},
        {"sim/cockpit2/autopilot/airspeed_dial_kts_mach", "knots",
         [](const M& m) { return m._selected_speed; },
         [](M& m, double v) { m._selected_speed = std::clamp(v, 0.0, 999.0); }},
        {"sim/cockpit/autopilot/heading_mag", "degrees",
         [](const M& m) { return m._selected_heading; },
         [](M& m, double v) { m._select_heading(v); }},
        {"sim/cockpit2/autopilot/heading_dial_deg_mag_pilot", "degrees",
         [](const M& m) { return m._selected_heading; },
         [](M& m, double v) { m._select_heading(v); }},
        {"sim/cockpit2/autopilot/altitude_hold_armed", "boolean",
         [](const M& m) { return m._altitude_captured() ? 0.0 : 1.0; }},
        {"sim/cockpit2/autopilot/flight_director_pitch_deg", "degrees",
         [](const M& m) { return m._pitch; }},
        {"sim/cockpit2/autopilot/flight_director_roll_deg", "degrees",
         [](const M& m) { return m._bank_command; }},
        {"sim/cockpit/autopilot/current_altitude", "feet",
         [](const M& m) { return m._selected_altitude; }},
        {"sim/cockpit2/autopilot/vvi_dial_fpm", "feet/minute",
         [](const M& m) { return m._selected_vs; },
         [](M& m, double v) { m._selected_vs = std::clamp(v, -8000.0, 8000.0); }},
        {"sim/cockpit2/gauges/indicators/max_mach_number_or_speed_kias", "knots",
         [](const M& m) { return m._profile.max_speed_kt; }},
        {"sim/aircraft/view/acf_Vso", "knots",
         [](const M& m) { return m._profile.stall_speed_kt; }},
        {"sim/time/paused", "boolean", [](const M& m) { return m._paused ? 1.0 : 0.0; },
         [](M& m, double v) { m._paused = on(v); }},
        {"sim/cockpit2/radios/indicators/fms_distance_to_tod_nm_pilot", "nautical miles",
         [](const M&) { return 0.0; }},
        {"sim/cockpit2/radios/indicators/fms_distance_to_toc_nm_pilot", "nautical miles",
         [](const M& m) {
             const double climb = m._selected_altitude - m._altitude;
             // Climb divided by feet per minute gives minutes, / 60 gives hours, and times knots
             // gives nautical miles: 5000 ft at 2500 ft/min and 300 kt is 2 minutes, or 10 nm.
             // Requiring more than 100 ft/min keeps the divisor away from zero and avoids huge
             // distances when nearly level.
             return climb > 0 && m._vvi > 100 ? climb / m._vvi / 60.0 * m._true_airspeed() : 0.0;
         }},
        // Ground services: the aircraft is airborne, so they only keep what is written.
        {"sim/flightmodel2/gear/is_chocked[0]", "boolean", [](const M& m) { return m._chocks; },
         [](M& m, double v) { m._chocks = on(v) ? 1 : 0; }},
        {"sim/cockpit2/electrical/GPU_generator_volts", "volts",
         [](const M& m) { return m._gpu_on * 28.0; }},
        {"sim/graphics/animation/ground_traffic/jetway_deploy_ratio", "ratio",
         [](const M& m) { return m._jetway; },
         [](M& m, double v) { m._jetway = std::clamp(v, 0.0, 1.0); }},
        {"sim/cockpit2/electrical/GPU_can_be_called_for", "boolean", [](const M&) { return 0.0; }},
        {"sim/flightmodel/failures/onground_any", "boolean", [](const M&) { return 0.0; }},
        {"sim/cockpit/electrical/gpu_on", "boolean", [](const M& m) { return m._gpu_on; },
         [](M& m, double v) { m._gpu_on = on(v) ? 1 : 0; }},
        {"sim/cockpit2/switches/door_open_ratio", "ratio", [](const M& m) { return m._door; },
         [](M& m, double v) { m._door = std::clamp(v, 0.0, 1.0); }},
        // The companion plugin's SimBrief hand-over.
        {"Panelora/SimBrief/UserID", "number", [](const M& m) { return m._simbrief_id; },
         [](M& m, double v) { m._simbrief_id = v; }},
        // The airliner's flight control unit.
        {"AirbusFBW/APHDG", "degrees", [](const M& m) { return m._selected_heading; },
         [](M& m, double v) { m._select_heading(v); }, true},
        {"AirbusFBW/APVS", "feet/minute", [](const M& m) { return m._selected_vs; },
         [](M& m, double v) { m._selected_vs = std::clamp(v, -8000.0, 8000.0); }, true},
        {"AirbusFBW/APAlt", "feet", [](const M& m) { return m._selected_altitude; },
         [](M& m, double v) { m._selected_altitude = std::clamp(v, 100.0, 49000.0); }, true},
        {"AirbusFBW/APSPD", "knots", [](const M& m) { return m._selected_speed; },
         [](M& m, double v) {
             m._selected_speed = std::clamp(v, 100.0, 399.0);
             // While speed is managed, _step() flies the profile's climb speed and ignores the
             // dial, so a speed set here has to leave that mode to take effect.
             m._managed_speed = false;
         },
         true},
        {"AirbusFBW/SPDmanaged", "boolean", [](const M& m) { return m._managed_speed ? 1.0 : 0.0; },
         [](M& m, double v) { m._managed_speed = on(v); }, true},
        {"AirbusFBW/HDGmanaged", "boolean", [](const M& m) { return m._route_mode ? 1.0 : 0.0; },
         [](M& m, double v) { m._route_mode = on(v); }, true},
        {"AirbusFBW/ALTmanaged", "boolean", [](const M& m) { return m._managed_climb ? 1.0 : 0.0; },
         [](M& m, double v) { m._managed_climb = on(v); }, true},
        {"AirbusFBW/AP1Engage", "boolean", [](const M& m) { return m._autopilot ? 1.0 : 0.0; },
         [](M& m, double v) { m._autopilot = on(v); }, true},
        {"AirbusFBW/AP2Engage", "boolean", [](const M& m) { return m._autopilot2 ? 1.0 : 0.0; },
         [](M& m, double v) { m._autopilot2 = on(v); }, true},
        {"AirbusFBW/ATHRmode", "enum", [](const M& m) { return m._autothrottle ? 1.0 : 0.0; },
         [](M& m, double v) { m._autothrottle = on(v); }, true},
    };
    return entries;
}

// A command the aircraft knows.
struct FlightModel::Command {
    std::string_view name;
    // Runs under the lock taken by run_command(), so it must not call the public methods either.
    void (*run)(FlightModel&);
    bool toliss_only = false;

    // Finds a command by exact name without looking at the aircraft; run_command() checks
    // toliss_only afterwards.
    static const Command* find(std::string_view name) {
        using M = FlightModel;
        // The size must match the list. Extra initializers do not compile, but too large a size
        // would add entries whose run is null.
        static const std::array<Command, 29> commands = {{
            {"sim/operation/pause_toggle", [](M& m) { m._paused = !m._paused; }},
            {"sim/autopilot/servos_toggle",
             [](M& m) {
                 // Either autopilot being engaged means the toggle disengages both; with neither
                 // engaged it turns on the first. The second must be cleared after this line: with
                 // just the second engaged, clearing it first would make this line engage the
                 // first instead of switching off.
                 m._autopilot = !(m._autopilot || m._autopilot2);
                 m._autopilot2 = false;
             }},
            {"sim/autopilot/fdir_toggle", [](M& m) { m._flight_director = !m._flight_director; }},
            {"sim/autopilot/autothrottle_toggle", [](M& m) { m._autothrottle = !m._autothrottle; }},
            {"sim/autopilot/heading_up", [](M& m) { m._select_heading(m._selected_heading + 1); }},
            {"sim/autopilot/heading_down",
             [](M& m) { m._select_heading(m._selected_heading - 1); }},
            {"sim/autopilot/altitude_up",
             [](M& m) { m._selected_altitude = std::min(m._selected_altitude + 100, 50000.0); }},
            {"sim/autopilot/altitude_down",
             [](M& m) { m._selected_altitude = std::max(m._selected_altitude - 100, 0.0); }},
            {"sim/autopilot/airspeed_up",
             [](M& m) { m._selected_speed = std::min(m._selected_speed + 1, 999.0); }},
            {"sim/autopilot/airspeed_down",
             [](M& m) { m._selected_speed = std::max(m._selected_speed - 1, 0.0); }},
            {"sim/autopilot/vertical_speed_up",
             [](M& m) { m._selected_vs = std::min(m._selected_vs + 100, 8000.0); }},
            {"sim/autopilot/vertical_speed_down",
             [](M& m) { m._selected_vs = std::max(m._selected_vs - 100, -8000.0); }},
            {"sim/annunciator/clear_master_warning", [](M&) {}},
            {"sim/annunciator/clear_master_caution", [](M& m) { m._master_caution = false; }},
            {"sim/flight_controls/landing_gear_toggle",
             [](M& m) { m._gear_down = on(m._gear_down) ? 0 : 1; }},
            {"sim/flight_controls/flaps_down",
             [](M& m) { m._flaps = std::min(m._flaps + 0.25, 1.0); }},
            {"sim/flight_controls/flaps_up",
             [](M& m) { m._flaps = std::max(m._flaps - 0.25, 0.0); }},
            {"AirbusFBW/HDGup", [](M& m) { m._select_heading(m._selected_heading + 1); }, true},
            {"AirbusFBW/HDGdown", [](M& m) { m._select_heading(m._selected_heading - 1); }, true},
            {"AirbusFBW/ALTup",
             [](M& m) { m._selected_altitude = std::min(m._selected_altitude + 100, 49000.0); },
             true},
            {"AirbusFBW/ALTdown",
             [](M& m) { m._selected_altitude = std::max(m._selected_altitude - 100, 100.0); },
             true},
            {"AirbusFBW/SPDup",
             [](M& m) {
                 m._selected_speed = std::min(m._selected_speed + 1, 399.0);
                 // As with a written APSPD, stepping the dial hands control to the selected speed.
                 m._managed_speed = false;
             },
             true},
            {"AirbusFBW/SPDdown",
             [](M& m) {
                 m._selected_speed = std::max(m._selected_speed - 1, 100.0);
                 m._managed_speed = false;
             },
             true},
            {"AirbusFBW/VSup",
             [](M& m) {
                 m._selected_vs = std::min(m._selected_vs + 100, 6000.0);
                 // Leaves the managed climb so that _step() takes its rate from _selected_vs
                 // instead of the profile.
                 m._managed_climb = false;
             },
             true},
            {"AirbusFBW/VSdown",
             [](M& m) {
                 m._selected_vs = std::max(m._selected_vs - 100, -6000.0);
                 m._managed_climb = false;
             },
             true},
            {"AirbusFBW/PushHDG", [](M& m) { m._route_mode = true; }, true},
            {"AirbusFBW/PullHDG", [](M& m) { m._route_mode = false; }, true},
            {"AirbusFBW/PushAlt", [](M& m) { m._managed_climb = true; }, true},
            {"AirbusFBW/PushSPD", [](M& m) { m._managed_speed = true; }, true},
        }};
        for (const Command& command : commands) {
            if (command.name == name) {
                return &command;
            }
        }
        return nullptr;
    }
};

// Starts already airborne, 400 ft above the field: 899 ft for the airliner and 833 ft for the
// light aircraft. Members are initialized in the order the class declares them, so _profile must
// be declared before the fields that read it.
FlightModel::FlightModel(Family family)
    : _profile(profile_of(family)),
      _latitude(_profile.latitude),
      _longitude(_profile.longitude),
      _altitude(_profile.elevation_ft + 400),
      _ias(_profile.initial_speed_kt),
      _heading(_profile.runway_heading),
      _fuel_kg(_profile.fuel_kg),
      _flaps(_profile.initial_flaps),
      _selected_heading(_profile.runway_heading),
      _selected_altitude(_profile.cruise_alt_ft),
      _selected_speed(_profile.climb_speed_kt),
      _selected_vs(_profile.climb_fpm) {
    if (!_is_toliss()) {
        // The light aircraft flies the selected speed and vertical speed, without autothrottle.
        _managed_speed = false;
        _managed_climb = false;
        _autothrottle = false;
    }
    // Begins in an established climb; from zero, _step() would need about 4 seconds to build up
    // 2500 ft/min.
    _vvi = _profile.climb_fpm;
}

void FlightModel::advance(double seconds) {
    const std::lock_guard lock(_mutex);
    // Written as a negation so that NaN is rejected along with zero and negative times. While
    // paused, nothing moves and the elapsed time is dropped, not made up later.
    if (_paused || !(seconds > 0)) {
        return;
    }
    seconds = std::min(seconds, 1.0);  // a stalled caller does not make the aircraft jump
    // A call with 0.12 s runs steps of 0.05, 0.05 and 0.02 s; the longest accepted call, 1 s,
    // takes about 20. Short steps keep the result nearly independent of how often the caller
    // ticks.
    while (seconds > 0) {
        const double step = std::min(seconds, LARGEST_STEP);
        _step(step);
        seconds -= step;
    }
}

// Advances everything by dt seconds, with the lock held and dt greater than zero. The order
// matters: heading and vertical speed are updated first, because pitch, throttle and position use
// the new values. True airspeed is taken once at the start and serves the whole step.
void FlightModel::_step(double dt) {
    _time += dt;
    _leg_time += dt;
    if (_leg_time > (_leg == 0 ? RUNWAY_LEG_SECONDS : PATTERN_LEG_SECONDS)) {
        // Leg 0 goes to 1, then 1, 2, 3, 4 and back to 1, so leg 0 does not return. The legs are
        // timed even when the aircraft is flying a selected heading.
        _leg = _leg % 4 + 1;  // runway heading once, then the four sides of the racetrack
        _leg_time = 0;
    }

    const double tas = _true_airspeed();
    const bool flying_autopilot = _autopilot || _autopilot2;

    // Lateral: bank toward the wanted heading, no steeper than a standard-rate turn.
    const double wanted_heading = _route_mode ? _route_heading() : _selected_heading;
    // In a level turn the rate in degrees a second is 1091 * tan(bank) / knots; this solves it for
    // the bank that gives 3. At 63 kt that is about 9.8 degrees, while at 250 kt it would be about
    // 34.5, so the limit of 25 applies.
    const double largest_bank = std::min(25.0, std::atan(STANDARD_RATE * tas / 1091.0) / DEGREES);
    // Two degrees of bank per degree of error, so the bank eases off near the target. From 350 to
    // 10 the error wraps to 20 and asks for 40, limited to largest_bank, and the turn goes right
    // through north. Without an autopilot the wings level.
    const double wanted_bank =
        flying_autopilot
            ? std::clamp(wrap180(wanted_heading - _heading) * 2.0, -largest_bank, largest_bank)
            : 0.0;
    // Rolls at 5 degrees a second at most, so reaching a 25 degree bank takes 5 seconds.
    _bank_command = approach(_bank_command, wanted_bank, 5.0 * dt);
    _roll = _bank_command;
    // Turns the bank back into a heading change with the same formula. The 40 kt floor keeps the
    // divisor from reaching zero.
    _heading = wrap360(_heading + 1091.0 * std::tan(_roll * DEGREES) / std::max(tas, 40.0) * dt);

    // Vertical: climb or descend at the mode's rate, easing into the selected altitude.
    const double rate =
        _is_toliss() && _managed_climb ? _profile.climb_fpm : std::fabs(_selected_vs);
    // The direction comes from the selected altitude alone; rate is a limit on size, which is why
    // _selected_vs loses its sign above and std::clamp gets bounds in order. At 2500 ft/min the
    // easing starts 625 ft before the target, since 625 * 4 = 2500. Without an autopilot the
    // aircraft levels off.
    const double wanted_vvi =
        flying_autopilot ? std::clamp((_selected_altitude - _altitude) * 4.0, -rate, rate) : 0.0;
    // Changes vertical speed by at most 600 ft/min each second, which smooths mode and altitude
    // changes.
    _vvi = approach(_vvi, wanted_vvi, 600.0 * dt);
    _altitude += _vvi / 60.0 * dt;
    // One knot is about 101.27 ft/min, so both sides of the ratio are in the same unit. At 2500
    // ft/min and 158 kt the path climbs about 8.9 degrees, and the airliner's angle of attack
    // brings the pitch to 11.9.
    const double path_angle = std::atan(_vvi / (std::max(tas, 40.0) * 101.27)) / DEGREES;
    _pitch = path_angle + _profile.angle_of_attack;

    // Speed and power.
    const double wanted_speed =
        _is_toliss() && _managed_speed ? _profile.climb_speed_kt : _selected_speed;
    // Speed follows its target at 1.5 kt a second: 155 to 250 kt takes about 63 seconds. The clamp
    // keeps the flown speed in the aircraft's range even when the dial is set to 0 or 999.
    _ias = approach(_ias,
                    std::clamp(wanted_speed, _profile.stall_speed_kt * 1.2, _profile.max_speed_kt),
                    1.5 * dt);
    // Power follows vertical speed, not the speed target: climb, descent or level. Since the
    // throttle is pulled toward this value on each step, a written throttle drifts back at 0.1 a
    // second.
    const double wanted_throttle = _vvi > 300 ? 0.92 : (_vvi < -300 ? 0.35 : 0.65);
    _throttle = approach(_throttle, wanted_throttle, 0.1 * dt);
    _fuel_kg = std::max(0.0, _fuel_kg - _profile.fuel_burn_kg_s * _throttle * dt);

    // Clean-up after lift-off.
    if (_time > 6) {
        _gear_down = 0;
    }
    if (_altitude - _profile.elevation_ft > _profile.flaps_up_agl_ft) {
        // Repeated on each step above this height, so it also replaces a flap setting written
        // later.
        _flaps = 0;
    }

    // Position: flat earth over a few minutes is close enough.
    const double distance_nm = tas * dt / 3600.0;
    // One minute of latitude is one nautical mile, so miles / 60 are degrees. Meridians converge
    // toward the poles, so the longitude change is divided by the cosine of latitude, whose 0.01
    // floor avoids a division by zero there.
    _latitude += distance_nm * std::cos(_heading * DEGREES) / 60.0;
    _longitude += distance_nm * std::sin(_heading * DEGREES) /
                  (60.0 * std::max(0.01, std::cos(_latitude * DEGREES)));
}

double FlightModel::_route_heading() const {
    // From runway heading 323 the legs 0 to 4 give 323, 53, 143, 233 and 323 again, a square of
    // right turns.
    return wrap360(_profile.runway_heading + 90.0 * _leg);
}

double FlightModel::_true_airspeed() const {
    // Adds 2 percent per 1000 ft, so 250 kt indicated becomes 300 kt at 10000 ft. It also serves
    // as ground speed, since the model has no wind.
    return _ias * (1.0 + 0.02 * _altitude / 1000.0);
}

bool FlightModel::_altitude_captured() const {
    return std::fabs(_selected_altitude - _altitude) < CAPTURE_BAND_FT;
}

double FlightModel::_shown_pitch() const {
    // Adds a small sway of at most 0.45 degrees to what is shown, without feeding back into the
    // flight. It depends on _time alone, so reads between two steps agree and a pause freezes it.
    return _pitch + 0.3 * std::sin(1.3 * _time) + 0.15 * std::sin(3.1 * _time + 1.0);
}

double FlightModel::_shown_roll() const {
    return _roll + 0.6 * std::sin(0.9 * _time + 2.0) + 0.25 * std::sin(2.7 * _time);
}

double FlightModel::_shown_ias() const {
    return _ias + 0.8 * std::sin(0.7 * _time + 0.5);
}

void FlightModel::_select_heading(double heading) {
    // Wrapping here lets callers step past north: 359 + 1 gives 0 and 0 - 1 gives 359.
    _selected_heading = wrap360(heading);
    _route_mode = false;  // setting a heading by hand leaves the route
}

bool FlightModel::_has(const Dataref& dataref) const {
    return !dataref.toliss_only || _is_toliss();
}

float FlightModel::value(std::string_view path) const {
    const std::lock_guard lock(_mutex);
    const Dataref* dataref = Dataref::find(path);
    // An unknown path and one belonging to the other aircraft both give 0, which callers cannot
    // tell from a real zero.
    return dataref != nullptr && _has(*dataref) ? static_cast<float>(dataref->read(*this)) : 0.0f;
}

bool FlightModel::write(std::string_view path, float value) {
    const std::lock_guard lock(_mutex);
    const Dataref* dataref = Dataref::find(path);
    // The null test comes first because the others read through the pointer. NaN has to be refused
    // here: std::clamp would pass it through, and it would then spread into the flight state.
    // Finite values out of range are accepted and limited by the entry's writer, and still return
    // true.
    if (dataref == nullptr || !_has(*dataref) || dataref->write == nullptr ||
        !std::isfinite(value)) {
        return false;
    }
    dataref->write(*this, value);
    return true;
}

// Works while paused too, since just advance() checks the pause; that is how pause_toggle can
// resume the flight. False means the name is unknown or belongs to the other aircraft.
bool FlightModel::run_command(std::string_view name) {
    const std::lock_guard lock(_mutex);
    const Command* command = Command::find(name);
    if (command == nullptr || (command->toliss_only && !_is_toliss())) {
        return false;
    }
    command->run(*this);
    return true;
}

Instruments FlightModel::instruments() const {
    // One lock covers the whole copy, so the values belong to the same moment; separate value()
    // calls could have a step between them.
    const std::lock_guard lock(_mutex);
    Instruments shown;
    shown.ias_kt = _shown_ias();
    shown.altitude_ft = _altitude;
    shown.heading = _heading;
    shown.pitch = _shown_pitch();
    shown.roll = _shown_roll();
    shown.vvi_fpm = _vvi;
    shown.ground_speed_kt = _true_airspeed();
    shown.selected_heading = _selected_heading;
    shown.selected_altitude_ft = _selected_altitude;
    // Must follow the same rule as wanted_speed in _step(), so that the display shows the speed
    // being flown toward.
    shown.selected_speed_kt =
        _is_toliss() && _managed_speed ? _profile.climb_speed_kt : _selected_speed;
    shown.autopilot = _autopilot || _autopilot2;
    shown.paused = _paused;
    if (_is_toliss()) {
        shown.speed_mode = _managed_speed ? "MGD" : "SEL";
        shown.lateral_mode = _route_mode ? "NAV" : "HDG";
        shown.vertical_mode = _managed_climb ? "MGD" : "SEL";
    } else {
        shown.lateral_mode = _route_mode ? "LNAV" : "HDG";
        shown.vertical_mode = _altitude_captured() ? "ALT" : "VS";
    }
    return shown;
}

FlightModel::Director FlightModel::director() const {
    const std::lock_guard lock(_mutex);
    // Hands out the steady pitch and bank command rather than the swaying shown values, so the
    // display moves slightly around the director.
    return {_flight_director, _pitch, _bank_command};
}

std::vector<DatarefInfo> FlightModel::datarefs() const {
    std::vector<DatarefInfo> published;
    // Keeps the table's order and copies the strings, so the caller owns the list. It describes
    // the entries without reading any current values.
    for (const Dataref& entry : Dataref::table()) {
        if (_has(entry)) {
            published.push_back(
                {std::string(entry.path), entry.write != nullptr, std::string(entry.units)});
        }
    }
    return published;
}

}  // namespace panelora::sim
