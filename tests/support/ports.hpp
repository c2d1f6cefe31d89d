#pragma once

#include <cstdint>
#include <utility>

#include "support/sockets.hpp"

namespace panelora::test {

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to an ephemeral port on 127.0.0.1, or on
// every interface when `any_interface` is set; returns it with its port.
std::pair<UniqueSocket, std::uint16_t> bound_socket(int type, bool any_interface = false);

// A port number of `type` that nobody uses at the moment.
std::uint16_t free_port(int type);

}  // namespace panelora::test
