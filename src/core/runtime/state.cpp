/*
 * Keeps the collections that several threads share: clients, window subscriptions, desktop holds,
 * UDP registrations, port conflicts and the loop. Each accessor takes the one mutex for its whole
 * step and hands out copies, so callers iterate without the lock. A window is in
 * _requested_windows while it has a subscriber or a desktop hold, and the subscribe, unsubscribe,
 * hold and release methods keep that true together. Changes that can affect a FrameAudience also
 * raise the audience version, which tells a holder of an older audience to call frame_audience
 * again.
 */
#include "core/runtime/state.hpp"

#include <algorithm>

namespace panelora::core {

// Both keys exist from the start, so a reader finds them before the first real record is stored.
State::State() : LAST_PLUGIN_INFO(Json{{"name", nullptr}, {"wpts", -1}}) {}

void State::set_loop(std::optional<boost::asio::any_io_executor> loop) {
    const std::lock_guard lock(_mutex);
    // The version must rise while the lock is held. A reader that sees the new number then waits
    // in frame_audience until the change is complete; raised before locking, it could be paired
    // with the old audience, which would then look current.
    _audience_changed();
    _loop = std::move(loop);
}

std::optional<boost::asio::any_io_executor> State::LOOP() const {
    const std::lock_guard lock(_mutex);
    return _loop;
}

void State::add_client(const ConnectionPtr& connection) {
    const std::lock_guard lock(_mutex);
    _audience_changed();
    _connected_clients.insert(connection);
}

// Leaves the connection's subscriptions and UDP registration in place; those go through
// unsubscribe_everywhere and remove_udp_texture_client. Until then frame_audience skips the
// connection.
bool State::remove_client(const ConnectionPtr& connection) {
    const std::lock_guard lock(_mutex);
    _audience_changed();
    return _connected_clients.erase(connection) > 0;
}

bool State::has_client(const ConnectionPtr& connection) const {
    const std::lock_guard lock(_mutex);
    return _connected_clients.contains(connection);
}

std::vector<ConnectionPtr> State::CONNECTED_CLIENTS() const {
    const std::lock_guard lock(_mutex);
    // The copies share ownership, so a client removed meanwhile stays alive while the caller works
    // through the list.
    return {_connected_clients.begin(), _connected_clients.end()};
}

std::size_t State::client_count() const {
    const std::lock_guard lock(_mutex);
    return _connected_clients.size();
}

// No version change here, because port conflicts are not part of a frame audience.
void State::set_port_conflicts(PortConflicts conflicts) {
    const std::lock_guard lock(_mutex);
    _port_conflicts = std::move(conflicts);
}

PortConflicts State::PORT_CONFLICTS() const {
    const std::lock_guard lock(_mutex);
    return _port_conflicts;
}

void State::subscribe_window(int window_id, const ConnectionPtr& connection) {
    const std::lock_guard lock(_mutex);
    _audience_changed();
    // Creates the set for a first subscriber. Subscribing twice counts once, so a single
    // unsubscribe ends it.
    _window_subscribers[window_id].insert(connection);
    _requested_windows.insert(window_id);
}

// The result speaks of client subscribers only: it is false for a window that a desktop hold still
// keeps requested, unlike the result of release_window.
bool State::unsubscribe_window(int window_id, const ConnectionPtr& connection) {
    const std::lock_guard lock(_mutex);
    _audience_changed();
    const auto found = _window_subscribers.find(window_id);
    if (found == _window_subscribers.end()) {
        return false;
    }
    found->second.erase(connection);
    if (!found->second.empty()) {
        return true;
    }
    // No empty set may stay behind, since release_window takes the mere presence of an entry as a
    // subscription.
    _window_subscribers.erase(found);
    if (!_desktop_holds.contains(window_id)) {
        _requested_windows.erase(window_id);
    }
    return false;
}

// With the connection on windows 1 and 2 and another client on 2, this returns {1}. Window 1 is
// reported even if a desktop hold keeps it requested.
std::vector<int> State::unsubscribe_everywhere(const ConnectionPtr& connection) {
    const std::lock_guard lock(_mutex);
    _audience_changed();
    std::vector<int> emptied;
    for (auto it = _window_subscribers.begin(); it != _window_subscribers.end();) {
        if (it->second.erase(connection) > 0 && it->second.empty()) {
            emptied.push_back(it->first);
            if (!_desktop_holds.contains(it->first)) {
                _requested_windows.erase(it->first);
            }
            // erase() returns the next valid iterator, so only the other branch advances.
            it = _window_subscribers.erase(it);
        } else {
            ++it;
        }
    }
    return emptied;
}

void State::hold_window(int window_id) {
    const std::lock_guard lock(_mutex);
    _audience_changed();
    // A missing entry starts at 0, so the first hold makes it 1.
    ++_desktop_holds[window_id];
    _requested_windows.insert(window_id);
}

bool State::release_window(int window_id) {
    const std::lock_guard lock(_mutex);
    _audience_changed();
    const auto held = _desktop_holds.find(window_id);
    // Two holds go from 2 to 1 and the entry stays; the next release reaches 0 and removes it. A
    // release without a hold changes no count.
    if (held != _desktop_holds.end() && --held->second <= 0) {
        _desktop_holds.erase(held);
    }
    const bool still_wanted =
        _desktop_holds.contains(window_id) || _window_subscribers.contains(window_id);
    if (!still_wanted) {
        _requested_windows.erase(window_id);
    }
    return still_wanted;
}

std::vector<ConnectionPtr> State::window_subscribers(int window_id) const {
    const std::lock_guard lock(_mutex);
    const auto found = _window_subscribers.find(window_id);
    if (found == _window_subscribers.end()) {
        return {};
    }
    // Includes subscribers that are no longer connected, which frame_audience leaves out.
    return {found->second.begin(), found->second.end()};
}

std::map<int, std::vector<ConnectionPtr>> State::WINDOW_SUBSCRIBERS() const {
    const std::lock_guard lock(_mutex);
    std::map<int, std::vector<ConnectionPtr>> copy;
    for (const auto& [window_id, subscribers] : _window_subscribers) {
        copy.emplace(window_id, std::vector<ConnectionPtr>(subscribers.begin(), subscribers.end()));
    }
    return copy;
}

bool State::is_window_requested(int window_id) const {
    const std::lock_guard lock(_mutex);
    return _requested_windows.contains(window_id);
}

std::set<int> State::REQUESTED_WINDOWS() const {
    const std::lock_guard lock(_mutex);
    return _requested_windows;
}

// Reads everything under one lock, so the parts fit together. With subscribers A, B and C, where B
// has a UDP endpoint and C has disconnected, websocket holds A and udp holds B's endpoint. Both
// lists can be empty while requested is true, as with a window held only by a desktop viewer.
FrameAudience State::frame_audience(int window_id) const {
    const std::lock_guard lock(_mutex);
    FrameAudience audience;
    audience.loop = _loop;
    audience.requested = _requested_windows.contains(window_id);
    const auto found = _window_subscribers.find(window_id);
    if (found == _window_subscribers.end()) {
        return audience;
    }
    for (const ConnectionPtr& subscriber : found->second) {
        if (!_connected_clients.contains(subscriber)) {
            continue;
        }
        // A UDP registration replaces WebSocket delivery, so no client gets the same frame twice.
        if (const auto udp = _udp_texture_clients.find(subscriber);
            udp != _udp_texture_clients.end()) {
            audience.udp.push_back(udp->second);
        } else {
            audience.websocket.push_back(subscriber);
        }
    }
    return audience;
}

void State::set_udp_texture_client(const ConnectionPtr& connection, UdpEndpoint endpoint) {
    const std::lock_guard lock(_mutex);
    _audience_changed();
    // A second registration overwrites the first, so a client has at most one endpoint.
    _udp_texture_clients[connection] = std::move(endpoint);
}

bool State::remove_udp_texture_client(const ConnectionPtr& connection) {
    const std::lock_guard lock(_mutex);
    _audience_changed();
    return _udp_texture_clients.erase(connection) > 0;
}

std::optional<UdpEndpoint> State::udp_texture_client(const ConnectionPtr& connection) const {
    const std::lock_guard lock(_mutex);
    const auto found = _udp_texture_clients.find(connection);
    if (found == _udp_texture_clients.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::map<ConnectionPtr, UdpEndpoint> State::UDP_TEXTURE_CLIENTS() const {
    const std::lock_guard lock(_mutex);
    // The keys are owning pointers, so the copy keeps its connections alive until it is destroyed.
    return _udp_texture_clients;
}

}  // namespace panelora::core
