#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "core/configuration/config.hpp"
#include "core/runtime/state.hpp"

namespace panelora::service {

// The announcement clients look for on the local network:
// {"type": "xplane_bridge", "name": "<host name>", "port": <WebSocket port>}.
std::string discovery_datagram(const std::string& host_name, std::uint16_t ws_port);

// This computer's host name ("" when the system does not say).
std::string host_name();

// Sends the announcement to DISCOVERY_ADDRESS:DISCOVERY_BROADCAST_PORT at once and then every
// BROADCAST_INTERVAL_SECONDS, naming the port the WebSocket server listens on (`ws_port`, 0
// until it does: a round without a listening server announces nothing); send failures wait for
// the next round. A task of the service loop.
boost::asio::awaitable<void> discovery_broadcaster(const core::Config& config, core::State& state,
                                                   std::function<std::uint16_t()> ws_port);

}  // namespace panelora::service
