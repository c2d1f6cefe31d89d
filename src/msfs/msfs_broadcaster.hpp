#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>

#include "core/configuration/config.hpp"
#include "core/formats/json.hpp"
#include "core/platform/process_probes.hpp"
#include "core/runtime/state.hpp"
#include "msfs/msfs.hpp"

namespace panelora::msfs {

// The MSFS task of the service loop: while MSFS runs and the bridge's library is there, keeps the
// bridge connected
// (retrying every MSFS_RETRY_SECONDS) and broadcasts one telemetry record every
// MSFS_POLL_SECONDS; otherwise disconnects and waits MSFS_IDLE_SECONDS. Runs until
// SERVER_RUNNING turns false; the connection is closed however the task ends.
boost::asio::awaitable<void> msfs_broadcaster(const core::Config& config, core::State& state,
                                              core::SimulatorProbes probes,
                                              std::shared_ptr<MsfsHelper> helper,
                                              std::function<void(const Json& record)> broadcast);

}  // namespace panelora::msfs
