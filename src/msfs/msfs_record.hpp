#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/formats/json.hpp"
#include "msfs/simconnect.hpp"

namespace panelora::msfs {

inline constexpr double POUNDS_TO_KILOGRAMS = 0.453592;
inline constexpr double KILOGRAMS_TO_POUNDS = 2.20462;

// A text variable's bytes as a text: UTF-8 with NUL characters and white space stripped at both
// ends; bytes that are not UTF-8 are kept in their printed form, b'...' with \xNN escapes.
std::string decode_text(std::string_view bytes);

// How the value of the variable behind record key `key` enters the MSFS telemetry record: texts
// stay texts; "flaps" and "sbrake" become ratios, weights become kilograms, flags become
// booleans, every other number is rounded to two decimals. Nothing when there is no value.
std::optional<Json> convert_value(std::string_view key, const SimValue& value);

// Gross weight less empty weight less fuel, all in kilograms, never below 0, to two decimals.
double payload_kilograms(double gross_weight, double empty_weight, double fuel);

// Adds the autopilot mode texts and their colours, read from the record's flags: all texts
// empty unless "ap" or "fd" is on; "lat_color" magenta for GPS navigation, every other green.
void add_mode_texts(Json& record);

// Adds "pfd_type", "readable_name" and "layout" from the aircraft catalogue entry of "icao".
void add_aircraft(Json& record);

}  // namespace panelora::msfs
