/*
 * Decides in which unit, or as which kind of text, a simulation variable is requested.
 * simvar_kind() strips the index from the name, looks among the text variables first and then in
 * the unit table, and falls back to a plain number. The returned units are views of string
 * literals, so they stay valid for the whole run.
 */
#include "msfs/simvar_units.hpp"

#include <array>
#include <utility>

namespace panelora::msfs {

namespace {

// Names stand here without an index. The size has to match the number of entries: one too many
// does not compile, while one too few leaves an empty pair at the end that would match an empty
// name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 40> UNITS = {{
    {"AIRSPEED INDICATED", "knots"},
    {"DESIGN SPEED VS0", "knots"},
    {"INDICATED ALTITUDE", "feet"},
    {"RADIO HEIGHT", "feet"},
    {"PLANE HEADING DEGREES MAGNETIC", "degrees"},
    {"ATTITUDE INDICATOR PITCH DEGREES", "degrees"},
    {"ATTITUDE INDICATOR BANK DEGREES", "degrees"},
    {"VERTICAL SPEED", "feet per minute"},
    {"PLANE LATITUDE", "degrees"},
    {"PLANE LONGITUDE", "degrees"},
    {"GROUND VELOCITY", "knots"},
    {"AIRSPEED MACH", "mach"},
    {"FLAPS HANDLE PERCENT", "percent"},
    {"GEAR HANDLE POSITION", "bool"},
    {"SPOILERS HANDLE POSITION", "percent"},
    {"TURB ENG N1", "percent"},
    {"FUEL TOTAL QUANTITY WEIGHT", "pounds"},
    // The tanks' own unit: volume.
    {"FUEL TANK LEFT MAIN QUANTITY", "gallons"},
    {"FUEL TANK RIGHT MAIN QUANTITY", "gallons"},
    {"TOTAL WEIGHT", "pounds"},
    {"EMPTY WEIGHT", "pounds"},
    {"MASTER CAUTION ACTIVE", "bool"},
    {"STRUCTURAL ICE PCT", "percent over 100"},
    {"STRUCTURAL DEICE SWITCH", "bool"},
    {"AUTOPILOT MASTER", "bool"},
    {"AUTOPILOT FLIGHT DIRECTOR ACTIVE", "bool"},
    {"AUTOPILOT THROTTLE ARM", "bool"},
    {"AUTOPILOT HEADING LOCK", "bool"},
    {"AUTOPILOT ALTITUDE LOCK", "bool"},
    {"AUTOPILOT ALTITUDE LOCK VAR", "feet"},
    {"AUTOPILOT AIRSPEED HOLD VAR", "knots"},
    {"TURB ENG REVERSE NOZZLE PERCENT", "percent"},
    {"AUTOPILOT NAV1 LOCK", "bool"},
    {"AUTOPILOT APPROACH HOLD", "bool"},
    {"AUTOPILOT BACKCOURSE HOLD", "bool"},
    {"AUTOPILOT VERTICAL HOLD", "bool"},
    {"AUTOPILOT FLIGHT LEVEL CHANGE", "bool"},
    {"AUTOPILOT GLIDESLOPE HOLD", "bool"},
    {"GPS DRIVES NAV1", "bool"},
    {"PAYLOAD STATION WEIGHT", "pounds"},
}};

// These are requested as strings and carry no unit.
constexpr std::string_view TEXT_VARIABLES[] = {"ATC MODEL", "ATC TYPE", "ATC ID", "TITLE"};

}  // namespace

SimvarKind simvar_kind(std::string_view simulation_variable) {
    // "TURB ENG N1:2" becomes "TURB ENG N1". Without a colon find() gives npos, and substr() then
    // keeps the whole name.
    const std::string_view name = simulation_variable.substr(0, simulation_variable.find(':'));
    for (const std::string_view text : TEXT_VARIABLES) {
        if (name == text) {
            return {"", true};
        }
    }
    // A linear search with exact, case-sensitive comparison.
    for (const auto& [known, units] : UNITS) {
        if (known == name) {
            return {units, false};
        }
    }
    // An unlisted name is not an error here; whether the variable exists is for the simulator to
    // decide.
    return {"number", false};
}

}  // namespace panelora::msfs
