#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>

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

}  // namespace panelora::core
