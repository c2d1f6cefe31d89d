#include "xplane/telemetry_reader.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/clock.hpp"
#include "core/logger.hpp"
#include "core/sleep.hpp"

namespace panelora::xplane {

namespace asio = boost::asio;

namespace {
constexpr double RECEIVE_ERROR_PAUSE = 0.1;
constexpr double NO_SOCKET_PAUSE = 1.0;
}  // namespace

TelemetryReader::TelemetryReader(core::State& state) : _state(state) {}

asio::awaitable<void> TelemetryReader::run() {
    std::array<std::uint8_t, 65535> buffer{};
    while (_state.SERVER_RUNNING) {
        const auto socket = _state.sock.get();
        if (!socket) {
            co_await core::sleep_for(NO_SOCKET_PAUSE);
            continue;
        }
        asio::ip::udp::endpoint sender;
        const auto [error, size] = co_await socket->async_receive_from(
            asio::buffer(buffer), sender, asio::as_tuple(asio::use_awaitable));
        if (error == asio::error::operation_aborted || !socket->is_open()) {
            co_return;  // the socket was closed: the service is ending
        }
        if (error) {
            // X-Plane not running makes the system report its port unreachable here: transient.
            co_await core::sleep_for(RECEIVE_ERROR_PAUSE);
            continue;
        }
        _state.LAST_XPLANE_PACKET_TIME = core::monotonic_seconds();
        _dispatch(std::span<const std::uint8_t>(buffer.data(), size));
    }
}

void TelemetryReader::_dispatch(std::span<const std::uint8_t> datagram) {
    switch (classify_datagram(datagram)) {
        case DatagramKind::rref: _on_rref(decode_rref_reply(datagram)); break;
        case DatagramKind::data:
        case DatagramKind::plugin_json:
        case DatagramKind::other: break;
    }
}

void TelemetryReader::_on_rref(const std::vector<RrefValue>& /*pairs*/) {
    _state.LAST_RREF_PACKET_TIME = core::monotonic_seconds();
}

}  // namespace panelora::xplane
