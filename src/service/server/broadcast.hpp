#pragma once

#include "core/formats/json.hpp"
#include "core/formats/shared_bytes.hpp"
#include "core/runtime/state.hpp"

namespace panelora::service {

// Sends one text message to every connected client. Serialises once and shares the bytes; never
// waits on a client (a client that has stopped reading misses the message). Clients whose
// connection is gone are removed. Service thread only; other threads post it to LOOP.
void broadcast_to_clients(core::State& state, const Json& message);
void broadcast_text(core::State& state, const core::SharedBytes& text);

}  // namespace panelora::service
