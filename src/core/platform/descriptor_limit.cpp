#include "core/platform/descriptor_limit.hpp"

#if defined(_WIN32)

namespace panelora::core {

// Windows has no such limit on sockets and handles: nothing to raise.
void raise_open_file_limit() {}

}  // namespace panelora::core

#else

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/runtime/logger.hpp"

#if defined(__APPLE__)
#include <sys/syslimits.h>
#endif

namespace panelora::core {

namespace {

// The highest soft limit the system grants when the hard limit is unlimited.
rlim_t largest_soft_limit(rlim_t hard) {
    if (hard != RLIM_INFINITY) {
        return hard;
    }
#if defined(__linux__)
    std::ifstream file("/proc/sys/fs/nr_open");
    rlim_t most = 0;
    if (file >> most && most > 0) {
        return most;
    }
#elif defined(__APPLE__)
    return OPEN_MAX;
#endif
    return hard;
}

}  // namespace

void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        log("[Server] Could not read the limit of open files: ", std::strerror(errno));
        return;
    }
    const rlim_t wanted = largest_soft_limit(limit.rlim_max);
    if (limit.rlim_cur >= wanted) {  // RLIM_INFINITY is the largest value of all
        return;
    }
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        log("[Server] Could not raise the limit of open files to ", wanted, ": ",
            std::strerror(errno));
    }
}

}  // namespace panelora::core

#endif
