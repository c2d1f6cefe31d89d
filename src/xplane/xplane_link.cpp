/*
 * Owns the way out to X-Plane: it creates the shared UDP socket, and the senders encode their
 * request and pass it to _send. The socket lives in State, where the telemetry reader receives on
 * it, so replies come back to the port the requests left from. setup_udp_socket has to run first,
 * as it also sets the address that _send uses.
 */
#include "xplane/xplane_link.hpp"

#include <boost/asio/ip/address.hpp>

#include "core/runtime/logger.hpp"

namespace panelora::xplane {

namespace asio = boost::asio;
using asio::ip::udp;

XplaneLink::XplaneLink(const core::Config& config, core::State& state)
    : _config(config), _state(state) {}

void XplaneLink::setup_udp_socket(asio::io_context& loop) {
    // Closed before the new socket is bound, because a fixed MY_PORT would still be taken by the
    // old one.
    if (const auto old = _state.sock.get()) {
        boost::system::error_code ignored;
        old->close(ignored);
    }
    _xplane = udp::endpoint(asio::ip::make_address(_config.XPLANE_IP), _config.XPLANE_PORT);
    auto socket = std::make_shared<udp::socket>(loop, udp::endpoint(udp::v4(), _config.MY_PORT));
    _state.sock.store(std::move(socket));
    core::log("UDP Socket initialized on port ", bound_port());
}

std::uint16_t XplaneLink::bound_port() const {
    const auto socket = _state.sock.get();
    boost::system::error_code error;
    // Without a socket, or when its address cannot be read, the result is 0.
    return socket ? socket->local_endpoint(error).port() : 0;
}

bool XplaneLink::_send(const Datagram& datagram, std::string& error) const {
    const auto socket = _state.sock.get();
    if (!socket) {
        return false;
    }
    boost::system::error_code send_error;
    // Success means that the system took the datagram; UDP does not tell whether X-Plane received
    // it.
    socket->send_to(asio::buffer(datagram), _xplane, 0, send_error);
    if (send_error) {
        error = send_error.message();
        return false;
    }
    return true;
}

void XplaneLink::subscribe_to_dataref(std::int32_t dref_id, std::int32_t frequency,
                                      std::string_view dref_path) const {
    std::string ignored;
    _send(encode_rref_request(frequency, dref_id, dref_path), ignored);
}

void XplaneLink::send_xplane_command(std::string_view command_str) const {
    if (!_state.sock.get()) {
        core::debug("DEBUG: Error - X-Plane socket not ready, cannot send command ", command_str);
        return;
    }
    std::string error;
    if (_send(encode_cmnd(command_str), error)) {
        core::debug("DEBUG: Sent X-Plane Command: ", command_str);
    } else {
        core::debug("DEBUG: Error sending ", command_str, ": ", error);
    }
}

void XplaneLink::send_xplane_dataref(std::string_view dref_path, double value) const {
    std::string ignored;
    _send(encode_dref(dref_path, static_cast<float>(value)), ignored);
}

}  // namespace panelora::xplane
