#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace panelora::sim {

// Which aircraft the stand-in flies: an airliner whose autopilot publishes its own datarefs, or
// a light aircraft on X-Plane's standard autopilot datarefs.
enum class Family { toliss, default_family };

std::optional<Family> parse_family(std::string_view name);  // "toliss" or "default"

// The simulated aircraft as the plugin describes it, and the departure it flies.
struct AircraftProfile {
    Family family;
    std::string name;    // what the plugin reports as the aircraft's name
    std::string icao;    // ICAO type designator
    std::string author;  // the aircraft's developer
    std::string panel_type;
    std::string avionics;
    std::string airport;  // departure airport
    std::string airport_name;
    double latitude;
    double longitude;
    double elevation_ft;
    double runway_heading;
    double initial_speed_kt;  // just after lift-off
    double climb_speed_kt;    // the managed or initially selected speed
    double climb_fpm;         // the managed or initially selected vertical speed
    double cruise_alt_ft;     // initial altitude target
    double max_speed_kt;
    double stall_speed_kt;
    double angle_of_attack;  // body pitch above the flight path, in degrees
    double initial_flaps;    // flap ratio after lift-off
    double flaps_up_agl_ft;  // height at which the flaps come up
    double fuel_kg;
    double fuel_burn_kg_s;
    double empty_kg;
    double payload_kg;
};

const AircraftProfile& profile_of(Family family);

// What the displays show.
struct Instruments {
    double ias_kt = 0;
    double altitude_ft = 0;
    double heading = 0;
    double pitch = 0;
    double roll = 0;
    double vvi_fpm = 0;
    double ground_speed_kt = 0;
    double selected_heading = 0;
    double selected_altitude_ft = 0;
    double selected_speed_kt = 0;
    bool autopilot = false;
    bool paused = false;
    std::string speed_mode;
    std::string lateral_mode;
    std::string vertical_mode;
};

// One dataref the stand-in publishes, for X-Plane's DataRefs.txt.
struct DatarefInfo {
    std::string path;
    bool writable;
    std::string units;
};

// A climb-out and turns of one aircraft: it leaves the runway at a few hundred feet, flies the
// runway heading, then a racetrack of 90-degree turns for as long as it runs, climbing to the
// selected altitude. Its autopilot follows the route in the managed (ToLiss) or LNAV (default)
// mode and the selected heading once the heading is set by hand. Writes and commands arrive as
// X-Plane's datarefs and commands of the family. Light turbulence keeps the instruments moving.
//
// Shared by the UDP threads (reads, writes, commands, time steps) and the frame thread
// (instruments): every member is guarded by one mutex.
class FlightModel {
  public:
    explicit FlightModel(Family family);

    const AircraftProfile& profile() const { return _profile; }

    // Moves the flight on; nothing moves while the simulator is paused.
    void advance(double seconds);
    // The value X-Plane would send for a dataref path; 0 for one the aircraft does not have.
    float value(std::string_view path) const;
    // Applies a DREF write. False when the path is unknown or read-only, or the value is not
    // finite.
    bool write(std::string_view path, float value);
    // Runs an X-Plane command. False for commands the aircraft does not know.
    bool run_command(std::string_view command);

    Instruments instruments() const;
    // The flight director's state as data output row 108 carries it: on (1 or 0), pitch, roll.
    struct Director {
        bool on;
        double pitch;
        double roll;
    };
    Director director() const;

    // Every dataref the aircraft publishes.
    std::vector<DatarefInfo> datarefs() const;

  private:
    struct Dataref;
    struct Command;

    void _step(double seconds);
    double _route_heading() const;
    double _true_airspeed() const;
    bool _altitude_captured() const;
    // The instruments' values: the flight state plus light turbulence.
    double _shown_pitch() const;
    double _shown_roll() const;
    double _shown_ias() const;
    void _select_heading(double heading);
    bool _is_toliss() const { return _profile.family == Family::toliss; }
    bool _has(const Dataref& dataref) const;

    const AircraftProfile& _profile;
    mutable std::mutex _mutex;

    // Flight state.
    double _time = 0;
    double _leg_time = 0;
    int _leg = 0;
    double _latitude;
    double _longitude;
    double _altitude;
    double _ias;
    double _heading;
    double _pitch = 0;
    double _roll = 0;
    double _vvi = 0;
    double _bank_command = 0;
    double _fuel_kg;
    double _flaps;
    double _gear_down = 1;
    double _speedbrake = 0;
    double _throttle = 0.9;
    bool _paused = false;
    bool _master_caution = false;
    bool _anti_ice = false;

    // Autopilot.
    bool _autopilot = true;
    bool _autopilot2 = false;
    bool _flight_director = true;
    bool _autothrottle = true;
    bool _route_mode = true;     // managed NAV / LNAV: follow the route
    bool _managed_climb = true;  // ToLiss managed altitude
    bool _managed_speed = true;  // ToLiss managed speed
    double _selected_heading;
    double _selected_altitude;
    double _selected_speed;
    double _selected_vs;

    // Ground services and values only stored.
    double _chocks = 0;
    double _gpu_on = 0;
    double _jetway = 0;
    double _door = 0;
    double _simbrief_id = 0;
};

}  // namespace panelora::sim
