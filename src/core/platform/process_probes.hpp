#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/config.hpp"
#include "core/runtime/state.hpp"

namespace panelora::core {

// Stateless questions about this computer. Safe from any thread; none of them throws.

struct ProcessInfo {
    int pid = 0;
    std::string name;             // the kernel's process name
    std::string executable_name;  // file name of the executable, when readable
    std::string executable_path;  // full path of the executable, when readable
};

// Every process whose name can be read; processes that vanish meanwhile are skipped.
std::vector<ProcessInfo> list_processes();

// Whether a process whose name or executable name, lower-cased, contains one of `targets`
// (given in lower case) is running.
bool is_process_running(const std::vector<std::string_view>& targets);

bool is_xplane_running();
bool is_msfs_running();

// The simulator probes as a component sees them, so that tests can stand in for the machine.
struct SimulatorProbes {
    std::function<bool()> xplane_running = is_xplane_running;
    std::function<bool()> msfs_running = is_msfs_running;
};

// This machine's IPv4 address on the interface that reaches other networks, found by
// "connecting" a UDP socket to `probe_address` (nothing is sent); "127.0.0.1" on any failure.
std::string get_local_ip(const std::string& probe_address = "10.255.255.255");

// Name of the process owning a socket on the local `port` of kind `proto` ("tcp" or "udp"),
// "System" when no process owns it, nullopt when the port is free or cannot be checked.
std::optional<std::string> get_port_owner(std::uint16_t port, std::string_view proto = "tcp");

// The owners of the ports the server needs (WebSocket over TCP, its X-Plane port and the
// discovery port over UDP), in that order, holding only ports that have an owner.
PortConflicts get_all_port_conflicts(const Config& config);

}  // namespace panelora::core
