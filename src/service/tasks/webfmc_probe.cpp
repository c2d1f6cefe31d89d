/*
 * Finds out whether WebFMC accepts TCP connections and publishes the answer in the shared State.
 * webfmc_discovery loops while SERVER_RUNNING holds; a round asks the simulator probe first and
 * awaits check_webfmc only when X-Plane runs. The connection carries no data: that it opens is the
 * whole test.
 */
#include "service/tasks/webfmc_probe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime/clock.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/sleep.hpp"

namespace panelora::service {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<bool> check_webfmc(const core::Config& config) {
    const auto executor = co_await asio::this_coro::executor;
    boost::system::error_code error;
    const tcp::endpoint webfmc(asio::ip::make_address(config.XPLANE_IP, error), config.WEBFMC_PORT);
    // An XPLANE_IP that is not a literal address, such as a host name, ends here as not found; no
    // name lookup takes place.
    if (error) {
        co_return false;
    }
    tcp::socket socket(executor);
    asio::steady_timer deadline(executor, core::to_duration(config.WEBFMC_CONNECT_TIMEOUT_SECONDS));
    constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
    // Whichever finishes first cancels the other. Index 0 means the connect came first, and the
    // first element of its tuple is then the connect's error.
    const auto outcome =
        co_await (socket.async_connect(webfmc, as_result) || deadline.async_wait(as_result));
    if (outcome.index() != 0 || std::get<0>(std::get<0>(outcome))) {
        co_return false;  // timed out or refused
    }
    socket.shutdown(tcp::socket::shutdown_both, error);
    socket.close(error);
    co_return true;
}

asio::awaitable<void> webfmc_discovery(const core::Config& config, core::State& state,
                                       core::SimulatorProbes probes) {
    core::log("WebFMC Discovery started");
    while (state.SERVER_RUNNING) {
        // Kept out of the condition: GCC 12 miscompiles co_await inside && and ||.
        bool answered = false;
        if (probes.xplane_running()) {
            answered = co_await check_webfmc(config);
        }
        if (answered) {
            if (!state.WEBFMC_DETECTED) {
                core::log("WebFMC Detected on ", config.XPLANE_IP, ":", config.WEBFMC_PORT);
            }
            // Stored before the flag is raised, so the flag is not up while the address is still
            // missing.
            state.WEBFMC_IP.store(config.XPLANE_IP);
            state.WEBFMC_DETECTED = true;
        } else {
            state.WEBFMC_DETECTED = false;
        }
        co_await core::sleep_for(config.WEBFMC_PROBE_INTERVAL_SECONDS);
    }
}

}  // namespace panelora::service
