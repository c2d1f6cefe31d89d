#include "core/runtime/cpu_clock.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

namespace panelora::core {

std::chrono::nanoseconds thread_cpu_time() {
#if defined(_WIN32)
    // Kept in ticks of the scheduler; over many commands the sum is right all the same.
    FILETIME created{}, ended{}, kernel{}, user{};
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) {
        return std::chrono::nanoseconds::zero();
    }
    const auto hundreds = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return std::chrono::nanoseconds(static_cast<long long>(hundreds(kernel) + hundreds(user)) *
                                    100);
#else
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
        return std::chrono::nanoseconds::zero();
    }
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
#endif
}

}  // namespace panelora::core
