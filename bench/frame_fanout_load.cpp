// Display frames from the plugin to many tablets: the fake plugin sends 4 windows at 60 frames
// per second, 200 KB each, over the texture link to the real service in a child process, which
// delivers them to N WebSocket clients, to N UDP clients, or to N WebSocket clients plus one that
// never reads. Reported per scenario: frames per second each client received (lowest, mean,
// highest), the service's CPU time over the measured window and its peak resident memory.
//
//   frame_fanout_load [--clients 10] [--seconds 10] [--scenario ws|udp|stalled|all]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_service.hpp"
#include "bench/plugin_frames.hpp"
#include "bench/raw_ws_client.hpp"
#include "core/unique_fd.hpp"
#include "support/fake_plugin.hpp"

using namespace panelora;
using Clock = std::chrono::steady_clock;

namespace {

using bench::four_window_header;
using bench::FramePacer;
using bench::FRAMES_PER_SECOND;
using bench::IMAGE_BYTES;
using bench::WINDOWS;
constexpr auto WARM_UP = std::chrono::seconds(2);

// UDP subscribers: one socket each, all read by one thread. A frame counts when all its chunks
// arrived (a subscriber's chunks of one frame come in order, frames one after the other).
class UdpReceivers {
  public:
    explicit UdpReceivers(int count) : _frames(static_cast<std::size_t>(count)) {
        for (int i = 0; i < count; ++i) {
            core::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            const int buffer = 16 << 20;
            if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
                ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
            }
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
            _ports.push_back(ntohs(address.sin_port));
            _sockets.push_back(std::move(fd));
        }
        _thread = std::thread([this] { _run(); });
    }
    ~UdpReceivers() {
        _stopping = true;
        _thread.join();
    }
    std::uint16_t port(int index) const { return _ports[static_cast<std::size_t>(index)]; }
    long frames(int index) const { return _frames[static_cast<std::size_t>(index)].load(); }

  private:
    struct Assembly {
        int sequence = -1;
        int chunks = 0;
    };

    void _run() {
        std::vector<pollfd> polled;
        for (const auto& fd : _sockets) {
            polled.push_back({fd.get(), POLLIN, 0});
        }
        std::vector<Assembly> assembling(_sockets.size());
        constexpr int BATCH = 64;
        std::vector<std::array<char, 1500>> buffers(BATCH);
        std::vector<iovec> vectors(BATCH);
        std::vector<mmsghdr> messages(BATCH);
        while (!_stopping) {
            if (::poll(polled.data(), polled.size(), 100) <= 0) {
                continue;
            }
            for (std::size_t i = 0; i < polled.size(); ++i) {
                if ((polled[i].revents & POLLIN) == 0) {
                    continue;
                }
                for (int b = 0; b < BATCH; ++b) {
                    vectors[b] = {buffers[b].data(), buffers[b].size()};
                    messages[b] = {};
                    messages[b].msg_hdr.msg_iov = &vectors[b];
                    messages[b].msg_hdr.msg_iovlen = 1;
                }
                const int received =
                    ::recvmmsg(polled[i].fd, messages.data(), BATCH, MSG_DONTWAIT, nullptr);
                for (int b = 0; b < received; ++b) {
                    _take_chunk(i, assembling[i], buffers[b].data(), messages[b].msg_len);
                }
            }
        }
    }

    void _take_chunk(std::size_t client, Assembly& assembly, const char* chunk, unsigned size) {
        if (size < 6) {
            return;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(chunk);
        const int sequence = (bytes[0] << 8) | bytes[1];
        const int index = bytes[2];
        const int count = bytes[3];
        if (sequence != assembly.sequence) {
            assembly = {sequence, 0};
        }
        if (index == assembly.chunks) {
            ++assembly.chunks;
        }
        if (count > 0 && assembly.chunks == count) {
            ++_frames[client];
            assembly.chunks = -1;  // complete; ignore repeats
        }
    }

    std::vector<core::UniqueFd> _sockets;
    std::vector<std::uint16_t> _ports;
    std::vector<std::atomic<long>> _frames;
    std::atomic<bool> _stopping = false;
    std::thread _thread;
};

enum class Scenario { websocket, udp, stalled };

struct Result {
    std::vector<double> rates;  // frames per second of each healthy client
    double cpu_share = 0;       // of one core
    long peak_rss_kb = 0;
    long anonymous_rss_kb = 0;
    double plugin_rate = 0;
};

std::string start_command(int window) {
    return R"({"command": "stream_xtexture_start", "window_id": )" + std::to_string(window) + "}";
}

Result run(Scenario scenario, int clients, int seconds) {
    test::FakePlugin plugin(four_window_header());
    const auto service = bench::start_child_service(
        [&](core::Config& config) { config.PLUGIN_TEXTURE_PORT = plugin.port(); }, {},
        /*xplane_running=*/true);

    boost::asio::io_context context;
    std::vector<std::unique_ptr<std::atomic<long>>> received;
    std::vector<std::unique_ptr<bench::RawClient>> websocket;
    std::unique_ptr<UdpReceivers> udp;
    if (scenario == Scenario::udp) {
        udp = std::make_unique<UdpReceivers>(clients);
    }
    for (int i = 0; i < clients; ++i) {
        auto& count = *received.emplace_back(std::make_unique<std::atomic<long>>(0));
        auto& client = *websocket.emplace_back(std::make_unique<bench::RawClient>(
            context, service.ws_port, [](std::string_view) {},
            [&count](std::string_view) { ++count; }));
        if (udp) {
            client.send_text(R"({"command": "udp_texture_register", "port": )" +
                             std::to_string(udp->port(i)) + "}");
        }
        for (int window = 1; window <= WINDOWS; ++window) {
            client.send_text(start_command(window));
        }
    }
    std::unique_ptr<bench::RawClient> stalled;
    if (scenario == Scenario::stalled) {
        stalled = std::make_unique<bench::RawClient>(
            context, service.ws_port, [](std::string_view) {}, [](std::string_view) {},
            bench::RawClient::Reading::never);
        for (int window = 1; window <= WINDOWS; ++window) {
            stalled->send_text(start_command(window));
        }
    }
    auto work = boost::asio::make_work_guard(context);
    std::thread reader([&] { context.run(); });

    const auto connected = [&] {  // the link retries every few seconds until the plugin answers
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (plugin.wait_for_connections(1))
                return true;
        }
        return false;
    };
    if (!connected()) {
        throw std::runtime_error("the service did not connect to the plugin");
    }
    const auto frames_of = [&](int i) {
        return udp ? udp->frames(i) : received[static_cast<std::size_t>(i)]->load();
    };

    Result result;
    {
        FramePacer pacer(plugin);
        std::this_thread::sleep_for(WARM_UP);
        std::vector<long> before(static_cast<std::size_t>(clients));
        for (int i = 0; i < clients; ++i)
            before[static_cast<std::size_t>(i)] = frames_of(i);
        const long sent_before = pacer.frames_sent();
        const auto cpu_before = bench::sample_process(service.pid);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const auto cpu_after = bench::sample_process(service.pid);
        for (int i = 0; i < clients; ++i) {
            result.rates.push_back(
                static_cast<double>(frames_of(i) - before[static_cast<std::size_t>(i)]) / elapsed);
        }
        result.plugin_rate = static_cast<double>(pacer.frames_sent() - sent_before) / elapsed;
        result.cpu_share = (cpu_after.cpu_seconds - cpu_before.cpu_seconds) / elapsed;
        result.peak_rss_kb = cpu_after.peak_rss_kb;
        result.anonymous_rss_kb = cpu_after.anonymous_rss_kb;
    }
    service.stop();
    work.reset();
    context.stop();
    reader.join();
    return result;
}

void report(const char* name, const Result& result) {
    const auto [lowest, highest] = std::minmax_element(result.rates.begin(), result.rates.end());
    const double mean = std::accumulate(result.rates.begin(), result.rates.end(), 0.0) /
                        static_cast<double>(result.rates.size());
    std::printf(
        "%-28s plugin %6.1f fps | per client min %6.1f mean %6.1f max %6.1f fps | CPU %5.1f %% | "
        "peak RSS %.1f MB (anonymous at the end %.1f MB)\n",
        name, result.plugin_rate, *lowest, mean, *highest, 100 * result.cpu_share,
        static_cast<double>(result.peak_rss_kb) / 1024,
        static_cast<double>(result.anonymous_rss_kb) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    int clients = 10;
    int seconds = 10;
    std::string scenario = "all";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--clients")
            clients = std::stoi(argv[i + 1]);
        if (flag == "--seconds")
            seconds = std::stoi(argv[i + 1]);
        if (flag == "--scenario")
            scenario = argv[i + 1];
    }
    const bool all = scenario == "all";
    std::printf("%d windows x %d fps x %zu bytes, %d clients, %d s measured\n", WINDOWS,
                FRAMES_PER_SECOND, IMAGE_BYTES, clients, seconds);
    if (all || scenario == "ws")
        report("WebSocket", run(Scenario::websocket, clients, seconds));
    if (all || scenario == "udp")
        report("UDP", run(Scenario::udp, clients, seconds));
    if (all || scenario == "stalled")
        report("WebSocket + 1 stalled", run(Scenario::stalled, clients, seconds));
    return 0;
}
