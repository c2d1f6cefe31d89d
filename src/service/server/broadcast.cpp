/*
 * Sends one text to the connected clients, turning JSON into shared bytes first and skipping that
 * work when nobody is connected. Only a closed result drops a client; other send results leave it
 * connected.
 */
#include "service/server/broadcast.hpp"

#include "core/formats/wire_json.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::service {

void broadcast_to_clients(core::State& state, const Json& message) {
    if (state.client_count() == 0) {
        return;
    }
    broadcast_text(state, core::share_bytes(core::to_wire_json(message)));
}

void broadcast_text(core::State& state, const core::SharedBytes& text) {
    for (const core::ConnectionPtr& client : state.CONNECTED_CLIENTS()) {
        if (client->send_text(text) == core::SendResult::closed && state.remove_client(client)) {
            core::log("Client removed (broadcast failure)");
        }
    }
}

}  // namespace panelora::service
