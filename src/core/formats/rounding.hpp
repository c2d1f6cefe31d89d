#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace panelora::core {

// `value` rounded to two decimals the way clients expect telemetry: decided on the exact binary
// value, halfway cases to even (printf rounds correctly). Non-finite values come back unchanged.
inline double round_two_decimals(double value) {
    if (!std::isfinite(value)) {
        return value;
    }
    char text[400];  // room for the largest double written out in full
    std::snprintf(text, sizeof text, "%.2f", value);
    return std::strtod(text, nullptr);
}

// `value` with its fraction cut off, when that fits a long long; nothing for NaN, infinities and
// numbers beyond its range, whose conversion would be undefined.
inline std::optional<long long> truncated_whole(double value) {
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63
    const double whole = std::trunc(value);
    if (!(whole >= -LIMIT && whole < LIMIT)) {
        return std::nullopt;
    }
    return static_cast<long long>(whole);
}

}  // namespace panelora::core
