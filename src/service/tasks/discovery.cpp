/*
 * Announces the service on the local network by sending a small JSON datagram with the host name
 * and WebSocket port at a fixed interval. The broadcaster is a coroutine that prepares its socket
 * and target once, then repeats until `SERVER_RUNNING` is cleared.
 */
#include "service/tasks/discovery.hpp"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/formats/wire_json.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/sleep.hpp"

namespace panelora::service {

namespace asio = boost::asio;
using asio::ip::udp;

std::string discovery_datagram(const std::string& host_name, std::uint16_t ws_port) {
    return core::to_wire_json(
        Json{{"type", "xplane_bridge"}, {"name", host_name}, {"port", ws_port}});
}

std::string host_name() {
    // Zero-filled and passed one byte short, so the name ends in a null even if `gethostname` cuts
    // it off.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return "";
    }
    return name;
}

// `config` and `state` are references used after each suspension, so they have to outlive the
// coroutine; `ws_port` is kept in its frame.
asio::awaitable<void> discovery_broadcaster(const core::Config& config, core::State& state,
                                            std::function<std::uint16_t()> ws_port) {
    const auto executor = co_await asio::this_coro::executor;
    udp::socket socket(executor);
    boost::system::error_code error;
    socket.open(udp::v4(), error);
    socket.set_option(asio::socket_base::broadcast(true), error);
    const std::string name = host_name();
    const udp::endpoint target(asio::ip::make_address_v4(config.DISCOVERY_ADDRESS, error),
                               config.DISCOVERY_BROADCAST_PORT);
    if (error) {
        core::log("[Server] Discovery address ", config.DISCOVERY_ADDRESS,
                  " is not an IPv4 address; discovery is off");
        co_return;
    }
    core::log("Discovery broadcast active (port ", config.DISCOVERY_BROADCAST_PORT, ")");
    while (state.SERVER_RUNNING) {
        // Asked again each round: port 0 skips the datagram but not the wait, so announcements
        // begin once there is a port.
        if (const std::uint16_t port = ws_port()) {
            const std::string datagram = discovery_datagram(name, port);
            // `as_tuple` returns a send error as a value instead of throwing it, so a failed
            // datagram is dropped and the next round tries again.
            co_await socket.async_send_to(asio::buffer(datagram), target,
                                          asio::as_tuple(asio::use_awaitable));
        }
        co_await core::sleep_for(config.BROADCAST_INTERVAL_SECONDS);
    }
}

}  // namespace panelora::service
