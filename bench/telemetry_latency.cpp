// Telemetry latency: from an RREF datagram sent to the service's X-Plane port on loopback to
// the telemetry message received by each of N WebSocket clients. The broadcast throttle is set
// to zero so that every datagram is measured; datagrams go one at a time, each after every
// client has received the previous one.
//
//   telemetry_latency [--clients N] [--datagrams M]
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/child_service.hpp"
#include "bench/raw_ws_client.hpp"

using namespace panelora;
namespace asio = boost::asio;

// Each datagram carries its own number as the altitude, so a client's message can be matched to
// the time its datagram was sent. The callbacks and the sending loop share plain variables; main()
// runs the context on its own thread, so they need no locks.
int main(int argc, char** argv) {
    int clients_count = 10;
    int datagrams = 1500;
    // Arguments are read in pairs: an unknown option is passed over with its value, and a last
    // option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--clients") {
            clients_count = std::stoi(argv[i + 1]);
        } else if (arg == "--datagrams") {
            datagrams = std::stoi(argv[i + 1]);
        }
    }
    const bench::ChildService service = bench::start_child_service(
        [](core::Config& config) { config.TELEMETRY_THROTTLE_SECONDS = 0; });

    asio::io_context context;
    // Indexed by sequence number, which starts at 1; slot 0 stays unused.
    std::vector<std::int64_t> sent_ns(static_cast<std::size_t>(datagrams) + 1, 0);
    std::vector<std::int64_t> latencies;
    latencies.reserve(static_cast<std::size_t>(datagrams * clients_count));
    int received_current = 0;
    std::int64_t current = 0;
    std::vector<std::unique_ptr<bench::RawClient>> clients;
    for (int i = 0; i < clients_count; ++i) {
        clients.push_back(std::make_unique<bench::RawClient>(
            context, service.ws_port, [&](std::string_view payload) {
                const std::int64_t sequence = bench::integer_after(payload, R"("alt": )");
                // A message for an earlier datagram that arrives late no longer matches and is
                // dropped; while current is 0, during the greetings, nothing counts.
                if (sequence == current && sequence > 0) {
                    latencies.push_back(bench::now_ns() -
                                        sent_ns[static_cast<std::size_t>(sequence)]);
                    ++received_current;
                }
            }));
    }
    context.run_for(std::chrono::milliseconds(300));  // greetings

    asio::ip::udp::socket xplane(context,
                                 asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const asio::ip::udp::endpoint target(asio::ip::address_v4::loopback(), service.xplane_port);
    unsigned char reply[13] = {'R', 'R', 'E', 'F', ','};
    const std::int32_t altitude_id = 2;
    std::memcpy(reply + 5, &altitude_id, 4);
    int lost = 0;
    for (current = 1; current <= datagrams; ++current) {
        // A float holds whole numbers exactly up to 16,777,216, so sequence numbers up to there
        // survive the conversion.
        const float value = static_cast<float>(current);
        std::memcpy(reply + 9, &value, 4);
        received_current = 0;
        // Noted before sending, so that the latency includes the send itself and the callback
        // finds the time in place.
        sent_ns[static_cast<std::size_t>(current)] = bench::now_ns();
        xplane.send_to(asio::buffer(reply), target);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        // Handlers run one at a time so that the count is checked after each. A client without an
        // answer after 200 ms counts as lost: 7 answers from 10 clients add 3.
        while (received_current < clients_count && std::chrono::steady_clock::now() < deadline) {
            context.run_one_for(std::chrono::milliseconds(10));
        }
        lost += clients_count - received_current;
    }
    service.stop();

    const std::size_t samples = latencies.size();
    std::printf("clients=%d datagrams=%d samples=%zu lost=%d\n", clients_count, datagrams, samples,
                lost);
    std::printf("latency p50=%.3f ms p99=%.3f ms max=%.3f ms\n",
                bench::percentile_ms(latencies, 0.50), bench::percentile_ms(latencies, 0.99),
                bench::percentile_ms(latencies, 1.0));
    return 0;
}
