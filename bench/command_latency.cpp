// Command latency: from a client's command message on the WebSocket to the CMND or DREF datagram
// arriving at X-Plane's port (played by this driver on loopback). Commands alternate between
// "execute_command" (a CMND) and "set_dataref" (a DREF), one at a time.
//
//   command_latency [--commands N]
#include <poll.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/child_service.hpp"
#include "bench/raw_ws_client.hpp"

using namespace panelora;
namespace asio = boost::asio;

// The driver plays both ends: it sends as the WebSocket client and receives on the UDP socket, so
// a single clock times the whole path through the service.
int main(int argc, char** argv) {
    int commands = 5000;
    // Only the exact form "--commands N" changes the count; with other arguments the default of
    // 5000 stays.
    if (argc == 3 && std::string(argv[1]) == "--commands") {
        commands = std::stoi(argv[2]);
    }
    asio::io_context context;
    // Port 0 lets the kernel pick a free port. The socket must be bound before the service starts,
    // because the child's configuration needs the real number.
    asio::ip::udp::socket xplane(context,
                                 asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::uint16_t xplane_port = xplane.local_endpoint().port();
    const bench::ChildService service = bench::start_child_service(
        [xplane_port](core::Config& config) { config.XPLANE_PORT = xplane_port; });

    bench::RawClient client(context, service.ws_port, [](std::string_view) {});
    context.run_for(std::chrono::milliseconds(300));  // greeting

    std::vector<std::int64_t> cmnd, dref;
    cmnd.reserve(static_cast<std::size_t>(commands));
    dref.reserve(static_cast<std::size_t>(commands));
    std::vector<char> datagram(2048);
    int lost = 0;
    // Even numbers send a CMND and odd ones a DREF, so 5000 commands give at most 2500 samples of
    // each.
    for (int i = 0; i < commands; ++i) {
        const bool as_dataref = i % 2 == 1;
        const std::string message =
            as_dataref ? R"({"command": "set_dataref", "dataref": "sim/bench/value", "value": )" +
                             std::to_string(i) + "}"
                       : R"({"command": "execute_command", "cmd": "sim/bench/command_)" +
                             std::to_string(i) + "\"}";
        const std::int64_t start = bench::now_ns();
        client.send_text(message);
        pollfd ready{xplane.native_handle(), POLLIN, 0};
        // A timeout (0) and an error (negative) both count as lost after at most 200 ms, and add
        // no sample, so the percentiles describe only commands whose datagram arrived.
        if (::poll(&ready, 1, 200) <= 0) {
            ++lost;
            continue;
        }
        xplane.receive(asio::buffer(datagram));
        (as_dataref ? dref : cmnd).push_back(bench::now_ns() - start);
        // Runs only handlers that are ready, without blocking, and after the sample is taken, so
        // this work stays out of the latency.
        context.poll();  // statuses the client receives meanwhile
    }
    service.stop();

    std::printf("commands=%d lost=%d\n", commands, lost);
    // percentile_ms reorders the vector, which is harmless now that sampling is over. Fraction 1.0
    // selects the last index, the maximum; with 2500 samples 0.99 selects index 2474.
    std::printf("CMND latency p50=%.3f ms p99=%.3f ms max=%.3f ms\n",
                bench::percentile_ms(cmnd, 0.5), bench::percentile_ms(cmnd, 0.99),
                bench::percentile_ms(cmnd, 1.0));
    std::printf("DREF latency p50=%.3f ms p99=%.3f ms max=%.3f ms\n",
                bench::percentile_ms(dref, 0.5), bench::percentile_ms(dref, 0.99),
                bench::percentile_ms(dref, 1.0));
    return 0;
}
