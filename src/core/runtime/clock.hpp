#pragma once

#include <chrono>

namespace panelora::core {

// Seconds on the monotonic clock: the time base of everything that decides link state.
inline double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seconds since the Unix epoch, for bookkeeping that is compared with file times and the like.
inline double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A period given in seconds as a duration for timers.
inline std::chrono::nanoseconds to_duration(double seconds) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds));
}

}  // namespace panelora::core
