/*
 * Turns raw simulator values into the fields of the telemetry record. decode_text() and
 * convert_value() handle one value at a time, choosing the conversion by record key;
 * payload_kilograms() combines three weights. add_mode_texts() and add_aircraft() then derive
 * further fields from what the record already holds, so they belong after the conversions.
 */
#include "msfs/msfs_record.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/formats/rounding.hpp"
#include "core/formats/utf8.hpp"
#include "xplane/aircraft_data.hpp"

namespace panelora::msfs {

namespace {

// The three key lists share no key, so the order in which convert_value() tries them does not
// matter. A key in none of them is treated as a plain number.
constexpr std::array<std::string_view, 2> PERCENT_KEYS = {"flaps", "sbrake"};
constexpr std::array<std::string_view, 4> POUND_KEYS = {"fuel_total", "fuel1", "fuel2", "gw"};
constexpr std::array<std::string_view, 14> FLAG_KEYS = {
    "ap",     "fd",     "warn",  "at_en", "anti_ice", "lat_mode", "vert_mode",
    "ap_nav", "ap_apr", "ap_bc", "ap_vs", "ap_flc",   "ap_gs",    "gps_drives_nav"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Equal length means that nothing had to be dropped.
bool is_valid_utf8(std::string_view bytes) {
    return core::drop_invalid_utf8(bytes).size() == bytes.size();
}

bool strippable(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Bytes written the way a byte string prints: b'...', or b"..." when that saves escaping a quote.
std::string printed_bytes(std::string_view bytes) {
    // Double quotes are used only when the bytes hold a single quote and no double one: it's
    // prints as b"it's". With both kinds present, single quotes enclose the text and inner single
    // quotes are escaped.
    const bool has_single = bytes.find('\'') != std::string_view::npos;
    const bool has_double = bytes.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string printed = "b";
    printed += quote;
    for (const char c : bytes) {
        // Without the unsigned conversion, a byte such as 0xE9 could be negative where char is
        // signed and miss both the range test and the two-digit form.
        const auto byte = static_cast<unsigned char>(c);
        if (c == quote || c == '\\') {
            printed += '\\';
            printed += c;
        } else if (c == '\t') {
            printed += "\\t";
        } else if (c == '\n') {
            printed += "\\n";
        } else if (c == '\r') {
            printed += "\\r";
        } else if (byte < 0x20 || byte >= 0x7F) {
            // Room for the backslash, the x, two hex digits and the terminating NUL.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            printed += escape;
        } else {
            printed += c;
        }
    }
    printed += quote;
    return printed;
}

// A missing key or a value that is not a boolean counts as off, so an incomplete record raises no
// exception here.
bool flag(const Json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

std::string decode_text(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) {
        return printed_bytes(bytes);
    }
    // Only the ends are trimmed; a NUL between other characters stays. Text made of padding alone
    // ends with begin equal to end and gives an empty string.
    std::size_t begin = 0;
    std::size_t end = bytes.size();
    while (begin < end && strippable(bytes[begin])) {
        ++begin;
    }
    while (end > begin && strippable(bytes[end - 1])) {
        --end;
    }
    return std::string(bytes.substr(begin, end - begin));
}

std::optional<Json> convert_value(std::string_view key, const SimValue& value) {
    // Text is handled before the key lists are consulted, so a text under a numeric key stays
    // text.
    if (const auto* bytes = std::get_if<std::string>(&value)) {
        return Json(decode_text(*bytes));
    }
    const auto* number = std::get_if<double>(&value);
    if (number == nullptr) {
        return std::nullopt;
    }
    // Ratios and weights are not rounded: 45 becomes 0.45, and 1000 pounds become 453.592
    // kilograms.
    if (one_of(PERCENT_KEYS, key)) {
        return Json(*number / 100.0);
    }
    if (one_of(POUND_KEYS, key)) {
        return Json(*number * POUNDS_TO_KILOGRAMS);
    }
    if (one_of(FLAG_KEYS, key)) {
        return Json(*number != 0.0);
    }
    return Json(core::round_two_decimals(*number));
}

double payload_kilograms(double gross_weight, double empty_weight, double fuel) {
    // A float zero, not an integer one: clients read the number kinds.
    return std::max(0.0, core::round_two_decimals(gross_weight - empty_weight - fuel));
}

void add_mode_texts(Json& record) {
    // Texts as literals: GCC 12 sees std::string copies here as maybe uninitialised.
    const char* lateral = "";
    const char* vertical = "";
    const char* lateral_color = "green";
    if (flag(record, "ap") || flag(record, "fd")) {
        // Several flags can be on at once, so the order of the tests sets the priority: approach,
        // navigation, heading, back course, then roll when none is on. The glideslope flag counts
        // only together with approach.
        if (flag(record, "ap_apr")) {
            lateral = "LOC";
            if (flag(record, "ap_gs")) {
                vertical = "GS";
            }
        } else if (flag(record, "ap_nav")) {
            lateral = "NAV";
            if (flag(record, "gps_drives_nav")) {
                lateral_color = "magenta";
            }
        } else if (flag(record, "lat_mode")) {
            lateral = "HDG";
        } else if (flag(record, "ap_bc")) {
            lateral = "BC";
        } else {
            lateral = "ROL";
        }
        // Comparing through string_view tests the characters, not the addresses of the literals.
        // With approach on, glideslope off and "vert_mode" on, the result is LOC and ALT.
        if (std::string_view(vertical) != "GS") {
            if (flag(record, "vert_mode")) {
                vertical = "ALT";
            } else if (flag(record, "ap_vs")) {
                vertical = "VS";
            } else if (flag(record, "ap_flc")) {
                vertical = "FLC";
            } else {
                vertical = "PIT";
            }
        }
    }
    // Written even when both "ap" and "fd" are off, so these keys are always present.
    record["lat_mode_text"] = lateral;
    record["vert_mode_text"] = vertical;
    record["spd_mode_text"] = "";
    record["lat_color"] = lateral_color;
    record["vert_color"] = "green";
    record["spd_color"] = "green";
}

void add_aircraft(Json& record) {
    // A missing or non-text "icao" is looked up as an empty code, so the three fields are still
    // filled from whatever the catalogue returns.
    const auto icao = record.find("icao");
    const std::string code =
        icao != record.end() && icao->is_string() ? icao->get<std::string>() : "";
    const core::AircraftRecord aircraft = xplane::get_aircraft_data(code);
    record["pfd_type"] = aircraft.type;
    record["readable_name"] = aircraft.name;
    record["layout"] = aircraft.type == xplane::PFD_TYPE_GARMIN ? "G1000" : "GENERIC";
}

}  // namespace panelora::msfs
