#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/runtime/state.hpp"

namespace panelora::xplane {

// Display families: which flight-display style a client draws.
inline constexpr std::string_view PFD_TYPE_DEFAULT = "default";
inline constexpr std::string_view PFD_TYPE_AIRBUS = "airbus";
inline constexpr std::string_view PFD_TYPE_BOEING = "boeing";
inline constexpr std::string_view PFD_TYPE_GARMIN = "garmin";
inline constexpr std::string_view PFD_TYPE_EMBRAER = "embraer";
inline constexpr std::string_view PFD_TYPE_Q400 = "q400";

struct IcaoEntry {
    std::string_view icao;
    std::string_view type;
    std::string_view name;
};

// Every known ICAO type designator with its display family and readable name.
std::span<const IcaoEntry> AIRCRAFT_ICAO_MAP();

// The catalogue record of a designator (blanks around it and letter case do not matter): its
// row when known, else type "default" with the designator as name, or "Unknown Aircraft" for an
// empty one. The record is the caller's own copy.
core::AircraftRecord get_aircraft_data(std::string_view icao_code);

// The layout database key of an aircraft: author and designator joined by "_", every run of
// characters other than letters, digits and "_" turned into one "_", runs of "_" collapsed and
// "_" trimmed at both ends. Empty when either part is empty. "Zibo & Co" + "B738" ->
// "Zibo_Co_B738".
std::string layout_database_key(std::string_view author, std::string_view icao);

}  // namespace panelora::xplane
