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

PortConflicts get_all_port_conflicts(const Config& config) {
    const std::pair<std::uint16_t, std::string_view> needed[] = {
        {config.WS_PORT, "tcp"},
        {config.MY_PORT, "udp"},
        {config.DISCOVERY_BROADCAST_PORT, "udp"},
    };
    PortConflicts conflicts;
    for (const auto& [port, proto] : needed) {
        if (port == 0) {
            continue;  // an ephemeral port cannot collide
        }
        if (auto owner = get_port_owner(port, proto)) {
            conflicts.emplace_back(port, std::move(*owner));
        }
    }
    return conflicts;
}

}  // namespace panelora::core
