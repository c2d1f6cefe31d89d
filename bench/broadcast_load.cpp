// Broadcast load driver: N WebSocket clients on loopback against the real service, which
// broadcasts a ~1 KB telemetry-like JSON message at a fixed rate or flat out. The service runs
// in a child process so that its CPU time and peak memory can be read apart from the clients'.
//
//   broadcast_load [--clients N] [--rate HZ | --flat-out [--burst K]] [--seconds S]
//
// Prints deliveries per second, delivery latency (p50/p99, send to receipt), the service's
// CPU seconds (and share of one core) and its peak resident memory.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/child_service.hpp"
#include "bench/raw_ws_client.hpp"
#include "core/runtime/state.hpp"
#include "service/server/broadcast.hpp"

namespace asio = boost::asio;
using namespace panelora;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int clients = 50;
    double rate = 30;  // messages per second; 0: flat out
    double seconds = 10;
    int burst = 1;  // flat out: broadcasts made before the writers get their turn
};

// A telemetry record of about 1 KB; "t" (first member) carries the send time.
Json telemetry(std::int64_t sent_ns, int sequence) {
    Json record;
    record["t"] = sent_ns;
    record["seq"] = sequence;
    for (int i = 0; i < 40; ++i) {
        record["value_" + std::to_string(i)] = 1000.0 / (i + 3) + sequence * 0.001;
    }
    record["sim_type"] = "xplane";
    return record;
}

// ---- the service side (child process) ----

asio::awaitable<void> publish(core::State& state, Options options) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    while (state.client_count() < static_cast<std::size_t>(options.clients)) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
    }
    const auto period = options.rate > 0 ? std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(1.0 / options.rate))
                                         : Clock::duration::zero();
    auto next = Clock::now();
    for (int sequence = 0; state.SERVER_RUNNING; ++sequence) {
        service::broadcast_to_clients(state, telemetry(bench::now_ns(), sequence));
        if (options.rate > 0) {
            next += period;
            timer.expires_at(next);
            co_await timer.async_wait(asio::use_awaitable);
        } else if (sequence % options.burst == 0) {
            co_await asio::post(executor, asio::use_awaitable);  // let the writers run
        }
    }
}

// ---- the clients (parent process) ----

struct Results {
    std::vector<std::int64_t> latencies_ns;
    std::uint64_t deliveries = 0;
    bool measuring = false;

    void take(std::string_view payload) {
        constexpr std::string_view prefix = R"({"t": )";
        if (measuring && payload.starts_with(prefix)) {
            ++deliveries;
            latencies_ns.push_back(bench::now_ns() - bench::integer_after(payload, prefix));
        }
    }
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--clients" && i + 1 < argc) {
            options.clients = std::stoi(argv[++i]);
        } else if (arg == "--rate" && i + 1 < argc) {
            options.rate = std::stod(argv[++i]);
        } else if (arg == "--flat-out") {
            options.rate = 0;
        } else if (arg == "--burst" && i + 1 < argc) {
            options.burst = std::max(1, std::stoi(argv[++i]));
        } else if (arg == "--seconds" && i + 1 < argc) {
            options.seconds = std::stod(argv[++i]);
        } else {
            std::cerr << "usage: broadcast_load [--clients N] [--rate HZ | --flat-out [--burst K]] "
                         "[--seconds S]\n";
            std::exit(2);
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const bench::ChildService service = bench::start_child_service(
        [](core::Config&) {},
        [&options](core::State& state) {
            asio::co_spawn(*state.LOOP(), publish(state, options), asio::detached);
        });
    const std::uint16_t port = service.ws_port;

    asio::io_context context;
    Results results;
    results.latencies_ns.reserve(4'000'000);
    std::vector<std::unique_ptr<bench::RawClient>> clients;
    for (int i = 0; i < options.clients; ++i) {
        clients.push_back(std::make_unique<bench::RawClient>(
            context, port, [&results](std::string_view payload) { results.take(payload); }));
    }

    // Settle for half a second, then measure.
    context.run_for(std::chrono::milliseconds(500));
    const bench::ProcessSample before = bench::sample_process(service.pid);
    results.measuring = true;
    const auto started = Clock::now();
    context.run_for(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.seconds)));
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    results.measuring = false;
    const bench::ProcessSample after = bench::sample_process(service.pid);
    service.stop();

    const double cpu = after.cpu_seconds - before.cpu_seconds;
    std::printf("clients=%d mode=%s seconds=%.1f\n", options.clients,
                options.rate > 0 ? (std::to_string(options.rate) + " Hz").c_str() : "flat out",
                elapsed);
    std::printf("deliveries/s=%.0f  latency p50=%.3f ms p99=%.3f ms\n",
                static_cast<double>(results.deliveries) / elapsed,
                bench::percentile_ms(results.latencies_ns, 0.50),
                bench::percentile_ms(results.latencies_ns, 0.99));
    std::printf("service cpu=%.2f s (%.2f%% of one core, %.2f s in user space)  peak rss=%ld KiB\n",
                cpu, 100.0 * cpu / elapsed, after.user_seconds - before.user_seconds,
                after.peak_rss_kb);
    return 0;
}
