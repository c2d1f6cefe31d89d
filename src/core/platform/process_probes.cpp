#include "core/platform/process_probes.hpp"

#include "core/platform/os_services.hpp"

namespace panelora::core {

bool is_xplane_running() {
    if (const auto window = platform::top_level_window_exists("X-System")) {
        return *window;
    }
#if defined(_WIN32)
    return is_process_running({"x-plane.exe"});
#else
    return is_process_running({"x-plane", "x-plane-x86_64"});
#endif
}

bool is_msfs_running() {
#if defined(_WIN32)
    if (const auto window = platform::top_level_window_exists("AceApp")) {
        return *window;
    }
    return is_process_running({"flightsimulator.exe"});
#else
    return false;
#endif
}

}  // namespace panelora::core
