// Broadcast load driver: N WebSocket clients on loopback against the real service, which
// broadcasts a ~1 KB telemetry-like JSON message at a fixed rate or flat out. The service runs
// in a child process so that its CPU time and peak memory can be read apart from the clients'.
//
//   broadcast_load [--clients N] [--rate HZ | --flat-out] [--seconds S]
//
// Prints deliveries per second, delivery latency (p50/p99, send to receipt), the service's
// CPU seconds (and share of one core) and its peak resident memory.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>

#include "core/logger.hpp"
#include "core/settings_store.hpp"
#include "core/state.hpp"
#include "service/broadcast.hpp"
#include "service/server.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace panelora;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int clients = 50;
    double rate = 30;  // messages per second; 0: flat out
    double seconds = 10;
    int burst = 1;  // flat out: broadcasts made before the writers get their turn
};

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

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
    const auto period = options.rate > 0
                            ? std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(1.0 / options.rate))
                            : Clock::duration::zero();
    auto next = Clock::now();
    for (int sequence = 0; state.SERVER_RUNNING; ++sequence) {
        service::broadcast_to_clients(state, telemetry(now_ns(), sequence));
        if (options.rate > 0) {
            next += period;
            timer.expires_at(next);
            co_await timer.async_wait(asio::use_awaitable);
        } else if (sequence % options.burst == 0) {
            co_await asio::post(executor, asio::use_awaitable);  // let the writers run
        }
    }
}

[[noreturn]] void run_service(int port_pipe, Options options) {
    // The service's own log lines would only disturb the figures.
    core::QueueLogger quiet(core::LogCaptureOptions{});
    const core::LogCaptureInstallation installed(quiet);
    core::Config config;
    config.WS_PORT = 0;
    config.WS_BIND_ADDRESS = "127.0.0.1";
    config.MY_PORT = 0;
    config.DISCOVERY_BROADCAST_PORT = 0;
    config.DISCOVERY_ADDRESS = "127.0.0.1";
    core::State state;
    char settings_path[] = "/tmp/panelora-bench-XXXXXX";
    const int settings_fd = ::mkstemp(settings_path);
    ::close(settings_fd);
    core::JsonFileSettingsStore settings(settings_path);
    service::Service service(config, state, settings, {[] { return false; }, [] { return false; }});

    std::thread announcer([&] {
        while (service.ws_port() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        asio::co_spawn(*state.LOOP(), publish(state, options), asio::detached);
        const std::uint16_t port = service.ws_port();
        [[maybe_unused]] const auto written = ::write(port_pipe, &port, sizeof port);
    });
    signal(SIGTERM, [](int) { _exit(0); });
    service.run();
    announcer.join();
    ::unlink(settings_path);
    _exit(0);
}

// ---- the clients (parent process) ----
//
// The driver must not be the bottleneck, so its clients skip a WebSocket library: they speak
// the handshake as plain text and take the server's unmasked frames apart from big reads.

struct Results {
    std::vector<std::int64_t> latencies_ns;
    std::uint64_t deliveries = 0;
    bool measuring = false;
};

class RawClient {
public:
    RawClient(asio::io_context& context, std::uint16_t port, Results& results)
        : _socket(context), _results(results), _buffer(1 << 16) {
        _socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
        const std::string request =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        asio::write(_socket, asio::buffer(request));
        std::string response;
        char byte = 0;
        while (!response.ends_with("\r\n\r\n")) {  // byte by byte: no frame data is swallowed
            asio::read(_socket, asio::buffer(&byte, 1));
            response += byte;
        }
        if (!response.starts_with("HTTP/1.1 101")) {
            throw std::runtime_error("handshake refused: " + response);
        }
        _read_more();
    }

private:
    void _read_more() {
        _socket.async_read_some(asio::buffer(_buffer), [this](beast::error_code error, std::size_t size) {
            if (error) {
                return;
            }
            _pending.append(_buffer.data(), size);
            _take_frames();
            _read_more();
        });
    }

    void _take_frames() {
        std::size_t offset = 0;
        while (_pending.size() - offset >= 2) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(_pending.data() + offset);
            std::size_t header = 2;
            std::uint64_t length = bytes[1] & 0x7F;
            if (length == 126) {
                header = 4;
                if (_pending.size() - offset < header) break;
                length = (std::uint64_t{bytes[2]} << 8) | bytes[3];
            } else if (length == 127) {
                header = 10;
                if (_pending.size() - offset < header) break;
                length = 0;
                for (int i = 0; i < 8; ++i) length = (length << 8) | bytes[2 + i];
            }
            if (_pending.size() - offset < header + length) {
                break;
            }
            const std::string_view payload(_pending.data() + offset + header, length);
            constexpr std::string_view prefix = R"({"t": )";
            if ((bytes[0] & 0x0F) == 0x1 && _results.measuring && payload.starts_with(prefix)) {
                std::int64_t sent = 0;
                std::from_chars(payload.data() + prefix.size(), payload.data() + payload.size(), sent);
                ++_results.deliveries;
                _results.latencies_ns.push_back(now_ns() - sent);
            }
            offset += header + length;
        }
        _pending.erase(0, offset);
    }

    asio::ip::tcp::socket _socket;
    Results& _results;
    std::vector<char> _buffer;
    std::string _pending;
};

struct ProcessSample {
    double cpu_seconds = 0;
    double user_seconds = 0;
    long peak_rss_kb = 0;
};

ProcessSample sample_process(pid_t pid) {
    ProcessSample sample;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), {});
    const auto after_name = content.rfind(')');
    std::istringstream fields(content.substr(after_name + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoul(field);
        if (index == 15) {
            stime = std::stoul(field);
            break;
        }
    }
    const auto ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    sample.cpu_seconds = static_cast<double>(utime + stime) / ticks;
    sample.user_seconds = static_cast<double>(utime) / ticks;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            sample.peak_rss_kb = std::stol(line.substr(6));
        }
    }
    return sample;
}

double percentile(std::vector<std::int64_t>& values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return static_cast<double>(values[index]) / 1e6;
}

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
            std::cerr << "usage: broadcast_load [--clients N] [--rate HZ | --flat-out] [--seconds S]\n";
            std::exit(2);
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    int port_pipe[2];
    if (::pipe(port_pipe) != 0) {
        return 1;
    }
    const pid_t service_pid = ::fork();
    if (service_pid == 0) {
        ::close(port_pipe[0]);
        run_service(port_pipe[1], options);
    }
    ::close(port_pipe[1]);
    std::uint16_t port = 0;
    if (::read(port_pipe[0], &port, sizeof port) != sizeof port) {
        std::cerr << "the service did not start\n";
        return 1;
    }

    asio::io_context context;
    Results results;
    results.latencies_ns.reserve(4'000'000);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < options.clients; ++i) {
        clients.push_back(std::make_unique<RawClient>(context, port, results));
    }

    // Settle for half a second, then measure.
    context.run_for(std::chrono::milliseconds(500));
    const ProcessSample before = sample_process(service_pid);
    results.measuring = true;
    const auto started = Clock::now();
    context.run_for(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds)));
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    results.measuring = false;
    const ProcessSample after = sample_process(service_pid);
    ::kill(service_pid, SIGTERM);
    ::waitpid(service_pid, nullptr, 0);

    const double cpu = after.cpu_seconds - before.cpu_seconds;
    std::printf("clients=%d mode=%s seconds=%.1f\n", options.clients,
                options.rate > 0 ? (std::to_string(options.rate) + " Hz").c_str() : "flat out", elapsed);
    std::printf("deliveries/s=%.0f  latency p50=%.3f ms p99=%.3f ms\n",
                static_cast<double>(results.deliveries) / elapsed,
                percentile(results.latencies_ns, 0.50), percentile(results.latencies_ns, 0.99));
    std::printf("service cpu=%.2f s (%.2f%% of one core, %.2f s in user space)  peak rss=%ld KiB\n",
                cpu, 100.0 * cpu / elapsed, after.user_seconds - before.user_seconds, after.peak_rss_kb);
    return 0;
}
