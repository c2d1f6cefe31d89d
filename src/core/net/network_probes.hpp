#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/configuration/config.hpp"
#include "core/runtime/state.hpp"

namespace panelora::core {

// Questions about this computer's network: its address on the LAN and who holds a port.
// Stateless, safe from any thread; none of them throws.

// This machine's IPv4 address on the interface that reaches other networks, found by
// "connecting" a UDP socket to `probe_address` (nothing is sent); "127.0.0.1" on any failure.
std::string get_local_ip(const std::string& probe_address = "10.255.255.255");

// Name of the process whose socket holds the local `port` of kind `proto` ("tcp": a listener,
// "udp": a bound datagram socket), "System" when no process owns that socket, nullopt when the
// port is free or cannot be checked. A closed connection the system keeps for a while (TIME_WAIT)
// does not hold the port: another program can still listen there.
std::optional<std::string> get_port_owner(std::uint16_t port, std::string_view proto = "tcp");

// The owners of the ports the server needs (WebSocket over TCP, its X-Plane port and the
// discovery port over UDP), in that order, holding only ports that have an owner.
PortConflicts get_all_port_conflicts(const Config& config);

}  // namespace panelora::core
