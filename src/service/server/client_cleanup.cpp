/*
 * Removes what clients leave behind in the shared state: their UDP texture endpoint and their
 * window subscriptions. disconnect_cleanup handles one departing connection and then stops or
 * resynchronises the stream receiver, while cleanup_zombie_clients sweeps out entries whose
 * connection is no longer a client and leaves the receiver alone.
 */
#include "service/server/client_cleanup.hpp"

#include <sstream>

#include "core/runtime/logger.hpp"

namespace panelora::service {

namespace {

// A set of window ids as the log has always shown it: "{1, 2}", or "set()" when empty.
std::string window_set_text(const std::set<int>& windows) {
    if (windows.empty()) {
        return "set()";
    }
    std::ostringstream text;
    text << '{';
    const char* separator = "";
    for (const int window : windows) {
        text << separator << window;
        separator = ", ";
    }
    text << '}';
    return text.str();
}

}  // namespace

void disconnect_cleanup(core::State& state, const core::ConnectionPtr& connection,
                        StreamReceiverControl* receiver) {
    core::log("Client disconnected, cleaning up...");
    // The client goes first, so that the client count read further down no longer includes it.
    state.remove_client(connection);
    // The endpoint is fetched before its removal because the log line still needs the address and
    // port.
    if (const auto endpoint = state.udp_texture_client(connection)) {
        state.remove_udp_texture_client(connection);
        core::log("[UDP-Tex] Cleanup: removed ", endpoint->address, ":", endpoint->port);
    }
    const std::vector<int> released = state.unsubscribe_everywhere(connection);

    if (receiver == nullptr || !receiver->is_running()) {
        return;
    }
    const bool no_clients = state.client_count() == 0;
    if (no_clients || state.REQUESTED_WINDOWS().empty()) {
        // With no clients left the receiver stops at once. If clients remain but request no
        // windows, it stops only once it knows its windows; until then it keeps running.
        if (receiver->knows_windows() || no_clients) {
            core::debug("[DEBUG] Cleanup: No more active viewers. Stopping PaneloraReceiver...");
            receiver->stop();
            return;
        }
        core::log(
            "[DEBUG] Cleanup: Waiting for receiver to finish initial connect before stopping...");
    }
    // Reached only while the receiver keeps running; it is resynchronised only if this client's
    // departure released some windows.
    if (!released.empty()) {
        receiver->sync_subscriptions();
    }
}

void cleanup_zombie_clients(core::State& state) {
    bool removed_any = false;
    for (const auto& [connection, endpoint] : state.UDP_TEXTURE_CLIENTS()) {
        if (!state.has_client(connection) && state.remove_udp_texture_client(connection)) {
            core::log("[Cleanup] Removed zombie UDP client ", endpoint.address, ":", endpoint.port);
            removed_any = true;
        }
    }
    for (const auto& [window_id, subscribers] : state.WINDOW_SUBSCRIBERS()) {
        for (const core::ConnectionPtr& connection : subscribers) {
            if (state.has_client(connection)) {
                continue;
            }
            removed_any = true;
            core::log("[Cleanup] Removed zombie subscription: win_id=", window_id);
            // A false result is logged as the window's subscription set having become empty; the
            // subscription counts as removed either way.
            if (!state.unsubscribe_window(window_id, connection)) {
                core::log("[Cleanup] Removed empty window subscription set: win_id=", window_id);
            }
        }
    }
    // The totals are logged only after a sweep that removed something, so an idle sweep leaves no
    // trace in the log.
    if (removed_any) {
        core::log("[Cleanup] Total active clients: ", state.client_count());
        core::log("[Cleanup] Total UDP clients: ", state.UDP_TEXTURE_CLIENTS().size());
        core::log("[Cleanup] Requested windows: ", window_set_text(state.REQUESTED_WINDOWS()));
    }
}

}  // namespace panelora::service
