#pragma once

#include <cstdint>

#include "core/state.hpp"

namespace panelora::core {

// Makes sure only one copy of the server runs on this machine: binds a TCP socket to
// 127.0.0.1:`port` without listening and keeps it in state.SINGLE_INSTANCE_SOCKET for the life
// of the process. Returns false when the port is already bound (another copy runs).
bool enforce_single_instance(State& state, std::uint16_t port);

}  // namespace panelora::core
