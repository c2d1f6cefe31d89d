#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/state.hpp"
#include "xplane/datagrams.hpp"

namespace panelora::xplane {

// Receives every datagram that arrives on the X-Plane socket (state.sock) and dispatches it:
// RREF replies, DATA rows, and the companion plugin's JSON datagrams. Notes the arrival times
// that tell whether X-Plane is alive. A task of the service loop; runs until SERVER_RUNNING
// turns false or the socket is closed.
class TelemetryReader {
public:
    explicit TelemetryReader(core::State& state);

    boost::asio::awaitable<void> run();

private:
    void _dispatch(std::span<const std::uint8_t> datagram);
    void _on_rref(const std::vector<RrefValue>& pairs);

    core::State& _state;
};

}  // namespace panelora::xplane
