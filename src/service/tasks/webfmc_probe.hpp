#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/configuration/config.hpp"
#include "core/platform/process_probes.hpp"
#include "core/runtime/state.hpp"

namespace panelora::service {

// One connection attempt to WebFMC on XPLANE_IP:WEBFMC_PORT, given up after
// WEBFMC_CONNECT_TIMEOUT_SECONDS; true when it connected.
boost::asio::awaitable<bool> check_webfmc(const core::Config& config);

// While X-Plane runs, probes WebFMC every WEBFMC_PROBE_INTERVAL_SECONDS and keeps
// WEBFMC_DETECTED and WEBFMC_IP up to date for the status message. A task of the service loop.
boost::asio::awaitable<void> webfmc_discovery(const core::Config& config, core::State& state,
                                              core::SimulatorProbes probes);

}  // namespace panelora::service
