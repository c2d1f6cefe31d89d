// Display frames from the plugin to many tablets: the fake plugin sends 4 windows at 60 frames
// per second, 200 KB each, over the texture link to the real service in a child process, which
// delivers them to N WebSocket clients, to N UDP clients, or to N WebSocket clients plus one that
// never reads. Reported per scenario: frames per second each client received (lowest, mean,
// highest), the service's CPU time over the measured window and its peak resident memory.
//
// With --floor the same load goes, in turn, through a plain relay (bench/copy_floor.hpp: one
// read per frame, one write per client and frame, nothing else) and through the service, and
// the service's CPU time per delivered frame is reported as a multiple of the relay's: how far
// above the kernel's copies the service sits. Frame sizes, client counts and transports are
// taken as lists; each combination is measured --repeats times, relay and service back to back.
//
//   frame_fanout_load [--clients 10] [--seconds 10] [--scenario ws|udp|stalled|all]
//                     [--windows 4] [--kb 200]
//   frame_fanout_load --floor [--kb 50,100,200] [--clients 4,10] [--scenario ws,udp]
//                     [--windows 4] [--seconds 5] [--repeats 3]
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
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_service.hpp"
#include "bench/copy_floor.hpp"
#include "bench/plugin_frames.hpp"
#include "bench/raw_ws_client.hpp"
#include "core/platform/unique_fd.hpp"
#include "support/fake_plugin.hpp"

using namespace panelora;
using Clock = std::chrono::steady_clock;

namespace {

using bench::FramePacer;
using bench::FRAMES_PER_SECOND;
// Time between the start of sending and the first baseline. Frames and CPU time spent in it are
// left out of the result, because only differences from the baseline are reported.
constexpr auto WARM_UP = std::chrono::seconds(2);

// UDP subscribers: one socket each, all read by one thread. A frame counts when all its chunks
// arrived (a subscriber's chunks of one frame come in order, frames one after the other).
class UdpReceivers {
  public:
    // Binds one loopback socket per subscriber, then starts the reading thread. The thread comes
    // last because it reads `_sockets` without a lock, so that list must be complete by then. The
    // counters get their final number up front, since a vector of atomics cannot grow.
    explicit UdpReceivers(int count) : _frames(static_cast<std::size_t>(count)) {
        for (int i = 0; i < count; ++i) {
            core::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            // 16 << 20 is 16,777,216 bytes. At 4 windows x 60 frames x 200 KB a subscriber takes
            // in 48 MB each second, so this holds about a third of a second of traffic while the
            // thread is busy with other sockets.
            const int buffer = 16 << 20;
            // The forced variant may go beyond the system's limit for receive buffers but needs a
            // network administration privilege. Without it the plain option is used, which the
            // kernel caps at that limit, so the buffer can then be far smaller and a burst can
            // lose chunks.
            if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
                ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
            }
            // The port stays 0, which lets the kernel pick a free one. getsockname then writes the
            // chosen port back into the same structure.
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
            // Kept in host byte order, since run() writes the port as decimal text into the
            // registration command.
            _ports.push_back(ntohs(address.sin_port));
            _sockets.push_back(std::move(fd));
        }
        _thread = std::thread([this] { _run(); });
    }
    // The thread sees the flag after at most one poll timeout of 100 ms. Joining here, before the
    // members are destroyed, keeps the sockets open as long as they are being read.
    ~UdpReceivers() {
        _stopping = true;
        _thread.join();
    }
    std::uint16_t port(int index) const { return _ports[static_cast<std::size_t>(index)]; }
    long frames(int index) const { return _frames[static_cast<std::size_t>(index)].load(); }

  private:
    // Progress of one subscriber's current frame. `chunks` is both the number of chunks taken in
    // order and the index expected next. A sequence of -1 matches no 16-bit number, so the very
    // first chunk begins a new frame.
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
        // At most 64 datagrams are taken from a socket per round, so a busy subscriber cannot hold
        // up the others. What is left stays in the kernel's buffer, and the next poll reports that
        // socket again at once.
        constexpr int BATCH = 64;
        std::vector<std::array<char, 1500>> buffers(BATCH);
        std::vector<iovec> vectors(BATCH);
        std::vector<mmsghdr> messages(BATCH);
        while (!_stopping) {
            // The timeout bounds how long a stop request can go unnoticed. A timeout and an error
            // both lead back to the check of the flag.
            if (::poll(polled.data(), polled.size(), 100) <= 0) {
                continue;
            }
            for (std::size_t i = 0; i < polled.size(); ++i) {
                if ((polled[i].revents & POLLIN) == 0) {
                    continue;
                }
                // The headers are set up anew before each call, because recvmmsg writes its
                // results into them.
                for (int b = 0; b < BATCH; ++b) {
                    vectors[b] = {buffers[b].data(), buffers[b].size()};
                    messages[b] = {};
                    messages[b].msg_hdr.msg_iov = &vectors[b];
                    messages[b].msg_hdr.msg_iovlen = 1;
                }
                // Does not block if the socket turns out to be empty. A failure returns -1, and
                // the loop below then does nothing.
                const int received =
                    ::recvmmsg(polled[i].fd, messages.data(), BATCH, MSG_DONTWAIT, nullptr);
                for (int b = 0; b < received; ++b) {
                    _take_chunk(i, assembling[i], buffers[b].data(), messages[b].msg_len);
                }
            }
        }
    }

    // Reads the chunk header: a two-byte sequence number, high byte first, then the chunk's index
    // and the frame's chunk count. With a count of 3, indexes 0, 1, 2 raise `chunks` to 3 and the
    // frame counts once. If index 1 is lost, `chunks` stays at 1 when index 2 arrives, and the
    // frame is never counted.
    void _take_chunk(std::size_t client, Assembly& assembly, const char* chunk, unsigned size) {
        if (size < 6) {
            return;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(chunk);
        // Bytes 1 and 44 give 1 * 256 + 44 = 300. Sequence numbers are compared only for being
        // different, so the wrap from 65535 to 0 needs no special care.
        const int sequence = (bytes[0] << 8) | bytes[1];
        const int index = bytes[2];
        const int count = bytes[3];
        if (sequence != assembly.sequence) {
            assembly = {sequence, 0};
        }
        if (index == assembly.chunks) {
            ++assembly.chunks;
        }
        // Without the check for a positive count, a chunk announcing 0 chunks could match a frame
        // of which nothing was taken yet. Setting -1 afterwards blocks any further progress, as no
        // index byte equals -1, until a new sequence number resets the assembly.
        if (count > 0 && assembly.chunks == count) {
            ++_frames[client];
            assembly.chunks = -1;  // complete; ignore repeats
        }
    }

    std::vector<core::UniqueFd> _sockets;
    std::vector<std::uint16_t> _ports;
    // Raised by the receiving thread and read by run() while frames still arrive, hence atomic.
    std::vector<std::atomic<long>> _frames;
    std::atomic<bool> _stopping = false;
    std::thread _thread;
};

enum class Scenario { websocket, udp, stalled };
// Who relays the frames: the service, or the plain relay that shows the floor.
enum class Relay { service, floor };

struct Load {
    int windows = bench::WINDOWS;
    std::size_t image_bytes = bench::IMAGE_BYTES;
    int clients = 10;
    int seconds = 10;
};

// What one call of run() measured. The counts cover the frames of all windows together, so a
// client that misses nothing at 4 windows and 60 frames per second shows a rate of about 240.
struct Result {
    std::vector<double> rates;  // frames per second of each healthy client
    // A fraction, so 0.25 is a quarter of a core. It can exceed 1 if the measured process keeps
    // several threads busy.
    double cpu_share = 0;       // of one core
    double cpu_seconds = 0;
    long delivered = 0;  // frames all healthy clients received together
    long peak_rss_kb = 0;
    long anonymous_rss_kb = 0;
    double plugin_rate = 0;

    // In seconds: 2.4 s of CPU time for 12,000 delivered frames gives 0.2, which the comparison
    // prints as 200 ms. Returns 0 if nothing was delivered.
    double cpu_per_thousand_frames() const {
        return delivered > 0 ? 1000 * cpu_seconds / static_cast<double>(delivered) : 0;
    }
    // The share of the plugin's frames the slowest client received.
    double lowest_share() const {
        // A fraction of the plugin's measured rate, not of the nominal one: 234 received against
        // 240 sent per second gives 0.975. With no clients or no frames sent it is 0.
        const double lowest = rates.empty() ? 0 : *std::min_element(rates.begin(), rates.end());
        return plugin_rate > 0 ? lowest / plugin_rate : 0;
    }
};

std::string start_command(int window) {
    return R"({"command": "stream_xtexture_start", "window_id": )" + std::to_string(window) + "}";
}

// Performs one measurement with its own plugin, relay process and clients, so CPU time and memory
// of an earlier run do not carry over. The order matters: UDP ports exist before the relay starts,
// clients ask for their windows before the plugin sends, and the counters are read only after the
// warm-up.
Result run(Scenario scenario, const Load& load, Relay relay = Relay::service) {
    const int clients = load.clients;
    test::FakePlugin plugin(bench::window_header(load.windows));
    std::unique_ptr<UdpReceivers> udp;
    if (scenario == Scenario::udp) {
        udp = std::make_unique<UdpReceivers>(clients);
    }
    pid_t measured = -1;
    std::uint16_t ws_port = 0;
    // The relay and the service return different handle types. Wrapping each one's stop in a
    // function lets the rest of the code treat both alike.
    std::function<void()> stop;
    if (relay == Relay::floor) {
        std::vector<std::uint16_t> udp_ports;
        // For WebSocket runs `udp` is null, so the list stays empty. The plain relay takes its UDP
        // targets at start, which is why the receivers are bound before it.
        for (int i = 0; udp && i < clients; ++i) {
            udp_ports.push_back(udp->port(i));
        }
        const auto floor = bench::start_floor_relay(plugin.port(), clients, udp_ports);
        measured = floor.pid;
        ws_port = floor.port;
        stop = [floor] { floor.stop(); };
    } else {
        const auto service = bench::start_child_service(
            [&](core::Config& config) { config.PLUGIN_TEXTURE_PORT = plugin.port(); }, {},
            /*xplane_running=*/true);
        measured = service.pid;
        ws_port = service.ws_port;
        stop = [service] { service.stop(); };
    }

    boost::asio::io_context context;
    // Each counter lives on the heap because the client's callback keeps a reference to it. The
    // address must stay the same while the vector grows.
    std::vector<std::unique_ptr<std::atomic<long>>> received;
    std::vector<std::unique_ptr<bench::RawClient>> websocket;
    // The relay sends UDP frames to the registered ports without being asked.
    const int websocket_clients = relay == Relay::floor && udp ? 0 : clients;
    for (int i = 0; i < websocket_clients; ++i) {
        auto& count = *received.emplace_back(std::make_unique<std::atomic<long>>(0));
        auto& client = *websocket.emplace_back(std::make_unique<bench::RawClient>(
            context, ws_port, [](std::string_view) {}, [&count](std::string_view) { ++count; }));
        if (relay == Relay::floor) {
            continue;
        }
        // Even for UDP each client holds a WebSocket connection, over which it registers its port
        // before it starts the windows. Its frames are then counted by UdpReceivers, and the
        // counter in `received` is not read.
        if (udp) {
            client.send_text(R"({"command": "udp_texture_register", "port": )" +
                             std::to_string(udp->port(i)) + "}");
        }
        for (int window = 1; window <= load.windows; ++window) {
            client.send_text(start_command(window));
        }
    }
    // This client comes on top of the N others and has no counter, so the rates and the delivered
    // total describe only the clients that read.
    std::unique_ptr<bench::RawClient> stalled;
    if (scenario == Scenario::stalled) {
        stalled = std::make_unique<bench::RawClient>(
            context, ws_port, [](std::string_view) {}, [](std::string_view) {},
            bench::RawClient::Reading::never);
        for (int window = 1; window <= load.windows; ++window) {
            stalled->send_text(start_command(window));
        }
    }
    // Keeps context.run() from returning at a moment when no client operation is pending.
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
    // Gives the running total for either transport, so the measurement below need not know which
    // one is in use.
    const auto frames_of = [&](int i) {
        return udp ? udp->frames(i) : received[static_cast<std::size_t>(i)]->load();
    };

    Result result;
    {
        // The enclosing block ends the pacer's life before the relay is stopped and the clients
        // are torn down.
        FramePacer pacer(plugin, load.windows, load.image_bytes);
        std::this_thread::sleep_for(WARM_UP);
        std::vector<long> before(static_cast<std::size_t>(clients));
        for (int i = 0; i < clients; ++i)
            before[static_cast<std::size_t>(i)] = frames_of(i);
        const long sent_before = pacer.frames_sent();
        const auto cpu_before = bench::precise_cpu_seconds(measured);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(load.seconds));
        // The rates are divided by the time that really passed, as a sleep may last longer than
        // asked.
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const auto cpu_after = bench::precise_cpu_seconds(measured);
        // Must be read while the process is still running, so before stop().
        const auto memory = bench::sample_process(measured);
        // 1200 more frames within 5.0 s make a rate of 240. Ten such clients make 12,000 delivered
        // frames, the divisor for the CPU cost.
        for (int i = 0; i < clients; ++i) {
            const long frames = frames_of(i) - before[static_cast<std::size_t>(i)];
            result.delivered += frames;
            result.rates.push_back(static_cast<double>(frames) / elapsed);
        }
        result.plugin_rate = static_cast<double>(pacer.frames_sent() - sent_before) / elapsed;
        result.cpu_seconds = cpu_after - cpu_before;
        result.cpu_share = result.cpu_seconds / elapsed;
        result.peak_rss_kb = memory.peak_rss_kb;
        result.anonymous_rss_kb = memory.anonymous_rss_kb;
    }
    // The context is stopped explicitly because pending reads would keep run() going even without
    // the guard. The join must precede the return, as the callbacks use counters that are local to
    // this function.
    stop();
    work.reset();
    context.stop();
    reader.join();
    return result;
}

// Needs at least one rate, since the smallest and largest are dereferenced and the mean divides by
// their number.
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

// Splits at commas and keeps empty items. "4,10" gives "4", then begin is 2 and no comma follows,
// so the end is clamped to the length and "10" is the last item. An empty string gives one empty
// item, so main() puts in its defaults before calling this.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> items;
    std::size_t begin = 0;
    while (begin <= list.size()) {
        const std::size_t end = std::min(list.find(',', begin), list.size());
        items.push_back(list.substr(begin, end - begin));
        begin = end + 1;
    }
    return items;
}

// Takes a copy, so sorting leaves the caller's order alone. Three values give the middle one, four
// the mean of the second and third. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The first figure in the file is the average over the last minute. Returns 0 if it cannot be
// read.
double load_average() {
    double load = 0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) {
            load = 0;
        }
        std::fclose(file);
    }
    return load;
}

// The service against the plain relay, every combination of the lists, `repeats` times each.
void compare_with_floor(const std::vector<std::string>& sizes_kb,
                        const std::vector<std::string>& client_counts,
                        const std::vector<std::string>& transports, int windows, int seconds,
                        int repeats) {
    std::printf(
        "%d windows x %d fps, %d s measured, %d repetitions; CPU per 1000 delivered "
        "frames (ms), relay = the copy floor\n",
        windows, FRAMES_PER_SECOND, seconds, repeats);
    // One combination of transport, size and client count, with one entry per repetition in each
    // list.
    struct Row {
        std::string label;
        std::vector<double> ratios, shares;
    };
    std::vector<Row> rows;
    for (const std::string& transport : transports) {
        // Anything other than "udp" runs as WebSocket.
        const Scenario scenario = transport == "udp" ? Scenario::udp : Scenario::websocket;
        for (const std::string& size : sizes_kb) {
            for (const std::string& count : client_counts) {
                // Sizes are counted in thousands of bytes, so "50" means 50,000. std::stoi throws
                // on an item that does not begin with a number.
                const Load load{windows, static_cast<std::size_t>(std::stoi(size)) * 1000,
                                std::stoi(count), seconds};
                Row& row = rows.emplace_back();
                row.label = (scenario == Scenario::udp ? "UDP" : "WebSocket") + std::string(" ") +
                            size + " KB, " + count + " clients";
                for (int r = 0; r < repeats; ++r) {
                    // Read before the pair starts, so it does not include the load this pair
                    // causes, though it still reflects repetitions of the past minute.
                    const double load_before = load_average();
                    // Running the two directly after each other exposes both to much the same
                    // state of the machine, which matters because only their ratio is kept.
                    const Result floor = run(scenario, load, Relay::floor);
                    const Result service = run(scenario, load, Relay::service);
                    // 0.30 s against 0.20 s per thousand frames gives 1.5. Frames that never
                    // arrived are not in the divisor, so the ratio has to be read together with
                    // the lowest client's share.
                    const double ratio =
                        service.cpu_per_thousand_frames() / floor.cpu_per_thousand_frames();
                    row.ratios.push_back(ratio);
                    row.shares.push_back(service.lowest_share());
                    std::printf(
                        "  %-30s floor %6.3f ms (lowest client %5.1f %%) | service %6.3f "
                        "ms (lowest client %5.1f %%) | ratio %4.2f | load %.1f\n",
                        row.label.c_str(), floor.cpu_per_thousand_frames() * 1000,
                        100 * floor.lowest_share(), service.cpu_per_thousand_frames() * 1000,
                        100 * service.lowest_share(), ratio, load_before);
                    // Shows each repetition as it finishes, even when the output goes to a pipe or
                    // a file.
                    std::fflush(stdout);
                }
            }
        }
    }
    std::printf("\n%-32s %-22s %s\n", "Load", "Service / floor", "Lowest client");
    for (const Row& row : rows) {
        const auto [low, high] = std::minmax_element(row.ratios.begin(), row.ratios.end());
        // The worst share over all repetitions, whereas the ratio is shown as a median with its
        // range. A single bad repetition therefore stays visible.
        const auto lowest_share = *std::min_element(row.shares.begin(), row.shares.end());
        std::printf("%-32s %4.2f (%4.2f-%4.2f)       %5.1f %%\n", row.label.c_str(),
                    median(row.ratios), *low, *high, 100 * lowest_share);
    }
}

}  // namespace

// Empty strings and 0 seconds stand for "not given", because the defaults depend on the mode: 10
// clients and 10 s normally, 4 and 10 clients and 5 s with --floor. They are filled in only after
// all flags are read, so the order of the flags does not matter.
int main(int argc, char** argv) {
    bool floor = false;
    std::string clients = "";
    std::string sizes_kb = "";
    int seconds = 0;
    int windows = bench::WINDOWS;
    int repeats = 3;
    std::string scenario = "";
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--floor") {
            floor = true;
            continue;
        }
        // Every flag except --floor takes a value, so a last flag without one ends the parsing and
        // is ignored.
        if (i + 1 == argc) {
            break;
        }
        const std::string value = argv[++i];
        if (flag == "--clients")
            clients = value;
        if (flag == "--seconds")
            seconds = std::stoi(value);
        if (flag == "--scenario")
            scenario = value;
        if (flag == "--kb")
            sizes_kb = value;
        if (flag == "--windows")
            windows = std::stoi(value);
        if (flag == "--repeats")
            repeats = std::stoi(value);
    }
    if (floor) {
        compare_with_floor(split(sizes_kb.empty() ? "50,100,200" : sizes_kb),
                           split(clients.empty() ? "4,10" : clients),
                           split(scenario.empty() ? "ws,udp" : scenario), windows,
                           seconds > 0 ? seconds : 5, repeats);
        return 0;
    }
    Load load;
    load.windows = windows;
    load.clients = clients.empty() ? 10 : std::stoi(clients);
    load.seconds = seconds > 0 ? seconds : 10;
    // Without --floor a single number is expected. std::stoi stops at a comma, so "50,100" would
    // be taken as 50.
    if (!sizes_kb.empty()) {
        load.image_bytes = static_cast<std::size_t>(std::stoi(sizes_kb)) * 1000;
    }
    if (scenario.empty()) {
        scenario = "all";
    }
    const bool all = scenario == "all";
    std::printf("%d windows x %d fps x %zu bytes, %d clients, %d s measured\n", load.windows,
                FRAMES_PER_SECOND, load.image_bytes, load.clients, load.seconds);
    if (all || scenario == "ws")
        report("WebSocket", run(Scenario::websocket, load));
    if (all || scenario == "udp")
        report("UDP", run(Scenario::udp, load));
    if (all || scenario == "stalled")
        report("WebSocket + 1 stalled", run(Scenario::stalled, load));
    return 0;
}
