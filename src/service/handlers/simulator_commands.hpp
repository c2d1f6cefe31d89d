#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/configuration/config.hpp"
#include "core/runtime/state.hpp"
#include "service/server/routing.hpp"
#include "xplane/installation.hpp"
#include "xplane/xplane_link.hpp"

namespace panelora::service {

// The MSFS bridge as the commands see it; every member empty while there is no bridge.
struct MsfsCommandDeps {
    std::function<bool()> connected;
    std::function<void(double kilograms)> set_payload;
    std::function<void(double kilograms)> set_fuel;
    std::function<void(const std::string& type, double value)> set_simvar;
};

// What the simulator-control commands act on.
struct SimulatorCommandDeps {
    const core::Config& config;
    core::State& state;
    const xplane::XplaneLink& xplane;
    const xplane::XplaneInstallation& installation;
    MsfsCommandDeps msfs;
    // A command line for the companion plugin through the service's texture link (absent while
    // the service has none: the line is then lost, as when the link is not connected).
    std::function<void(const std::string& line)> plugin_command;
};

// Registers the handlers that act on the simulator directly: load planning (SimLoad Manager and
// MSFS), the SimBrief hand-overs, X-Plane ground services, raw dataref and command access,
// airport data and "set_val".
void register_simulator_commands(CommandRouter& router, SimulatorCommandDeps& control);

}  // namespace panelora::service
