#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <string_view>

#include "core/configuration/config.hpp"
#include "core/runtime/state.hpp"
#include "xplane/datagrams.hpp"

namespace panelora::xplane {

// The server's UDP socket towards X-Plane (state.sock) and the three senders. Senders may be
// called from any thread; each sends one datagram and never throws. Before the socket exists
// they do nothing (the command sender says so in a debug line).
class XplaneLink {
  public:
    XplaneLink(const core::Config& config, core::State& state);

    // (Re)creates state.sock, bound to MY_PORT on all interfaces, sending to
    // XPLANE_IP:XPLANE_PORT. Throws when the bind fails: without this socket the service cannot
    // start.
    void setup_udp_socket(boost::asio::io_context& loop);

    // The port the socket is bound to (MY_PORT, or the ephemeral one when MY_PORT is 0).
    std::uint16_t bound_port() const;

    void subscribe_to_dataref(std::int32_t dref_id, std::int32_t frequency,
                              std::string_view dref_path) const;
    void send_xplane_command(std::string_view command_str) const;
    void send_xplane_dataref(std::string_view dref_path, double value) const;

  private:
    // False when there is no socket or the send failed; `error` then says why (empty: no socket).
    bool _send(const Datagram& datagram, std::string& error) const;

    const core::Config& _config;
    core::State& _state;
    boost::asio::ip::udp::endpoint _xplane;
};

}  // namespace panelora::xplane
