/*
 * Keeps two sets of books on what clients take from the service: open connections for each remote
 * address, and bytes of unfinished messages summed over the holders. An admitted connection gets a
 * hold that gives its place back when it ends. Each report of message bytes replaces the holder's
 * earlier one, and when the sum passes the limit the largest holders are struck off until it fits,
 * then told.
 */
#include "service/server/connection_limits.hpp"

#include <algorithm>
#include <vector>

#include "core/runtime/logger.hpp"

namespace panelora::service {

namespace {

bool is_loopback(const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
            .is_loopback();
    }
    return address.is_loopback();
}

}  // namespace

void ConnectionsPerAddress::Hold::_release() {
    // No owner means the hold was moved from, or was given to uncounted loopback: there is no
    // place to give back.
    if (_owner == nullptr) {
        return;
    }
    const auto found = _owner->_counts.find(_key);
    if (found != _owner->_counts.end() && --found->second.connections == 0) {
        _owner->_counts.erase(found);  // and with it the note that the limit was reported
    }
    _owner = nullptr;
}

std::optional<ConnectionsPerAddress::Hold> ConnectionsPerAddress::admit(
    const boost::asio::ip::address& address) {
    if (!_count_loopback && is_loopback(address)) {
        return Hold(nullptr, {});
    }
    std::string key = address.to_string();
    Count& count = _counts[key];
    if (count.connections >= _max) {
        // With a limit of 4, the fifth attempt is refused and logged, the sixth refused silently.
        if (!count.reported) {
            count.reported = true;
            core::log("[Server] ", key, " holds ", _max,
                      " connections, the most one address may; refusing more from it");
        }
        return std::nullopt;
    }
    ++count.connections;
    return Hold(this, std::move(key));
}

std::size_t ConnectionsPerAddress::held_by(const boost::asio::ip::address& address) const {
    const auto found = _counts.find(address.to_string());
    return found == _counts.end() ? 0 : found->second.connections;
}

void PartialMessageBudget::hold(Holder holder, std::size_t bytes, GiveUp give_up) {
    // `bytes` is the holder's new size, not an increase, so the old figure comes off first: 100
    // and then 300 counts as 300.
    if (const auto found = _held.find(holder); found != _held.end()) {
        _total -= found->second.bytes;
        _held.erase(found);
    }
    if (bytes == 0) {
        return;
    }
    _held.emplace(holder, Held{bytes, std::move(give_up)});
    _total += bytes;
    std::vector<GiveUp> given_up;
    // With a limit of 1000 and holders of 500, 400 and 300, the sum of 1200 costs only the first
    // its place, leaving 700.
    while (_total > _max && !_held.empty()) {
        const auto largest = std::max_element(
            _held.begin(), _held.end(),
            [](const auto& a, const auto& b) { return a.second.bytes < b.second.bytes; });
        core::log("[Server] Messages still being received hold more than ", _max,
                  " bytes; closing the client that holds the most (", largest->second.bytes,
                  " bytes)");
        _total -= largest->second.bytes;
        given_up.push_back(std::move(largest->second.give_up));
        _held.erase(largest);
    }
    // Told once the books are straight: a holder may end its session from here.
    for (GiveUp& tell : given_up) {
        if (tell) {
            tell();
        }
    }
}

}  // namespace panelora::service
