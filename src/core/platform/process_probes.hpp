#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace panelora::core {

// Questions about the processes of this computer. Stateless, safe from any thread; none of
// them throws.

struct ProcessInfo {
    int pid = 0;
    std::string name;             // the kernel's process name
    std::string executable_name;  // file name of the executable, when readable
    std::string executable_path;  // full path of the executable, when readable
};

// Every process whose name can be read; processes that vanish meanwhile are skipped.
std::vector<ProcessInfo> list_processes();

// The name of the process `pid`; empty when it is gone or cannot be read.
std::string process_name(int pid);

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

}  // namespace panelora::core
