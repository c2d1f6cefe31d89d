// Soak: the real service in a child process under the full mixed load for a long time, to see
// whether its memory settles. A fake X-Plane answers the service's RREF subscriptions at their
// rates, the fake plugin sends 4 windows at 60 frames per second, and N WebSocket clients each
// stream all four windows and receive telemetry, while every few seconds one client leaves (in
// turn: stopping its streams and closing, closing, dropping the connection without a close
// frame, resetting it) and a new one joins and subscribes. Every sample period: the service's
// resident memory (VmRSS, VmHWM), CPU share, open descriptors and threads, and the rates the
// clients received. At the end: the memory after warm-up against the end, and its trend.
//
//   soak [--minutes 30] [--warmup-minutes 2] [--clients 10] [--churn-seconds 3] [--sample-seconds
//   10]
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/child_service.hpp"
#include "bench/plugin_frames.hpp"
#include "bench/raw_ws_client.hpp"
#include "bench/streaming_xplane.hpp"
#include "support/fake_plugin.hpp"

using namespace panelora;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The defaults give a 30-minute run with a row every 10 s, so about 180 samples, and about 600
// client replacements.
struct Options {
    double minutes = 30;
    double warmup_minutes = 2;
    int clients = 10;
    double churn_seconds = 3;
    double sample_seconds = 10;
};

// Reads flag and value pairs. A last flag without a value is ignored, and so is an unknown flag,
// but its value must still be a number because std::stod throws otherwise. `--clients 10.7` gives
// 10.
Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const double value = std::stod(argv[i + 1]);
        if (flag == "--minutes")
            options.minutes = value;
        if (flag == "--warmup-minutes")
            options.warmup_minutes = value;
        if (flag == "--clients")
            options.clients = static_cast<int>(value);
        if (flag == "--churn-seconds")
            options.churn_seconds = value;
        if (flag == "--sample-seconds")
            options.sample_seconds = value;
    }
    return options;
}

// What one process holds now, from /proc.
struct Footprint {
    // The kernel reports both memory fields in kB. A field stays 0 when its line or folder cannot
    // be read.
    long rss_kb = 0;
    long hwm_kb = 0;
    int threads = 0;
    int descriptors = 0;
};

// -1 means "not this line", which is why the callers test for >= 0. std::stol skips the blanks
// after the name and stops at the unit: "VmRSS:   51200 kB" gives 51200.
long status_field(const std::string& line, std::string_view name) {
    return line.starts_with(name) ? std::stol(line.substr(name.size())) : -1;
}

// Reads the status file line by line and counts the entries of the fd folder. A process that is
// gone gives zeros, not an error, so the caller has to check first that it still runs.
Footprint footprint_of(pid_t pid) {
    Footprint footprint;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (const long value = status_field(line, "VmRSS:"); value >= 0)
            footprint.rss_kb = value;
        if (const long value = status_field(line, "VmHWM:"); value >= 0)
            footprint.hwm_kb = value;
        if (const long value = status_field(line, "Threads:"); value >= 0)
            footprint.threads = static_cast<int>(value);
    }
    if (DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            // Skips "." and ".."; the other entries are named after descriptor numbers.
            footprint.descriptors += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(folder);
    }
    return footprint;
}

double megabytes(long kb) {
    return static_cast<double>(kb) / 1024;
}

// What a client received since it joined.
struct Received {
    // Counts binary messages, one per window image: four windows at 60 frames per second would
    // make 240 a second.
    long frames = 0;
    long telemetry = 0;
    // Text messages that are not telemetry.
    long other = 0;
};

// The clients, all on the driver's one I/O thread. Each slot holds one client; a leaving client
// is kept until its connection has ended, because its pending read refers to it.
class ClientPool {
  public:
    // The values index `_left` and LEAVING_NAMES, so the order must match the names. KINDS is the
    // number of ways and has to stay last.
    enum Leaving { stop_and_close, close_frame, drop, reset, KINDS };
    static constexpr std::array<const char*, KINDS> LEAVING_NAMES = {
        "stop streams + close", "close frame", "end of stream", "TCP reset"};

    // Joins the clients one after the other. Connect and handshake block and throw on failure, so
    // the service must be accepting connections by now.
    ClientPool(asio::io_context& context, std::uint16_t port, int count)
        : _context(context), _port(port) {
        for (int i = 0; i < count; ++i) {
            _slots.push_back(_join());
        }
    }

    // One client leaves, the next way in turn, and a new one takes its place. Clients whose
    // connection the service ended are replaced, too (and counted: that should not happen).
    void churn() {
        // Runs first so that departed clients whose connections have ended are released before
        // more are added.
        _reap();
        for (Slot& slot : _slots) {
            // A finished client has no read pending, so overwriting the slot may destroy it at
            // once, unlike the client that leaves below.
            if (slot.client->finished()) {
                ++_closed_by_service;
                slot = _join();
            }
        }
        // Needs at least one slot, as the upper bound is size() - 1.
        Slot& slot =
            _slots[std::uniform_int_distribution<std::size_t>(0, _slots.size() - 1)(_random)];
        // Cycles through the four ways: the sixth departure has _left_total 5, and 5 % 4 = 1 is
        // close_frame.
        const auto kind = static_cast<Leaving>(_left_total % KINDS);
        switch (kind) {
            case stop_and_close:
                // The stop commands go out before the close frame on the same connection, so the
                // service reads them first.
                for (int window = 1; window <= bench::WINDOWS; ++window) {
                    slot.client->send_text(R"({"command": "stream_xtexture_stop", "window_id": )" +
                                           std::to_string(window) + "}");
                }
                slot.client->close_gracefully();
                break;
            case close_frame:
                slot.client->close_gracefully();
                break;
            case drop:
                slot.client->close_abruptly(false);
                break;
            case reset:
                slot.client->close_abruptly(true);
                break;
            case KINDS:
                break;
        }
        ++_left[kind];
        ++_left_total;
        // The client is moved out before the slot is refilled. Even after an abrupt close its read
        // handler still has to run with an error, and that handler uses the client.
        _leaving.push_back({std::move(slot.client), Clock::now()});
        slot = _join();
    }

    // Rates of the clients that were present through the whole period since the last call:
    // per client, the lowest and the mean, in messages per second.
    struct Rates {
        // The means hold sums until the end of rates_since_last, which divides them by `clients`.
        // With no client counted, the rates stay 0.
        double frames_mean = 0, frames_min = 0, telemetry_mean = 0, telemetry_min = 0;
        int clients = 0;
    };
    // Takes the difference between each slot's counters and those stored at the previous call,
    // then stores the current ones. A client at 1200 frames last time and 3600 now, 10 s later,
    // gives 240 per second. Calling it starts a new period, so it must be called once per sample.
    Rates rates_since_last(double seconds) {
        Rates rates;
        for (Slot& slot : _slots) {
            const Received now = *slot.received;
            // Differs when the slot was refilled since the last call. Such a client was there for
            // part of the period and would pull the minimum down, so it counts from the next call
            // on.
            if (slot.generation == slot.seen_generation) {
                const double frames = static_cast<double>(now.frames - slot.seen.frames) / seconds;
                const double telemetry =
                    static_cast<double>(now.telemetry - slot.seen.telemetry) / seconds;
                // The first counted client sets the minimum; comparing with the initial 0 would
                // leave it at 0.
                rates.frames_min = rates.clients == 0 ? frames : std::min(rates.frames_min, frames);
                rates.telemetry_min =
                    rates.clients == 0 ? telemetry : std::min(rates.telemetry_min, telemetry);
                rates.frames_mean += frames;
                rates.telemetry_mean += telemetry;
                ++rates.clients;
            }
            // Done for new clients as well, so that they have a starting point for the next
            // period.
            slot.seen = now;
            slot.seen_generation = slot.generation;
        }
        if (rates.clients > 0) {
            rates.frames_mean /= rates.clients;
            rates.telemetry_mean /= rates.clients;
        }
        return rates;
    }

    long joined() const { return _joined; }
    long closed_by_service() const { return _closed_by_service; }
    long left(Leaving kind) const { return _left[kind]; }
    std::size_t leaving_now() const { return _leaving.size(); }
    const Received& all_received() const { return *_all; }

  private:
    struct Slot {
        std::unique_ptr<bench::RawClient> client;
        // Shared with the client's callbacks, which may still count messages after the client has
        // left the slot.
        std::shared_ptr<Received> received;
        // The number of the join that filled the slot, so it differs for each client.
        long generation = 0;
        // The counters at the last call of rates_since_last, and below the generation they belong
        // to. -1 matches no client, as joins are numbered from 1.
        Received seen;
        long seen_generation = -1;
    };
    struct Departure {
        std::unique_ptr<bench::RawClient> client;
        // When the client left; _reap measures its 5 s from here.
        Clock::time_point since;
    };

    // Connects a client, subscribes it to the four windows and returns a filled slot. During a
    // churn this blocks the I/O thread, so the other clients are not read until the handshake is
    // done.
    Slot _join() {
        auto received = std::make_shared<Received>();
        // The callbacks hold the counters themselves and not the slot, because slots are
        // reassigned while a departed client may still receive.
        auto on_text = [received, all = _all](std::string_view payload) {
            // Telemetry is told apart by a plain search for this member name, which spares the
            // driver from parsing JSON.
            const bool telemetry = payload.find(R"("sim_type")") != std::string_view::npos;
            ++(telemetry ? received->telemetry : received->other);
            ++(telemetry ? all->telemetry : all->other);
        };
        auto on_binary = [received, all = _all](std::string_view) {
            ++received->frames;
            ++all->frames;
        };
        auto client = std::make_unique<bench::RawClient>(_context, _port, on_text, on_binary);
        for (int window = 1; window <= bench::WINDOWS; ++window) {
            client->send_text(R"({"command": "stream_xtexture_start", "window_id": )" +
                              std::to_string(window) + "}");
        }
        ++_joined;
        return {std::move(client), std::move(received), _joined, {}, -1};
    }

    // Forgets clients whose connection has ended; one that the server has not closed 5 s after a
    // close frame is closed here.
    void _reap() {
        const auto now = Clock::now();
        for (Departure& departure : _leaving) {
            if (!departure.client->finished() && now - departure.since > std::chrono::seconds(5)) {
                // Closing makes the pending read end with an error, but its handler runs later.
                // The client is therefore dropped by a later call: with a churn every 3 s, one
                // that left at 0 s is closed at 6 s and forgotten at 9 s.
                departure.client->close_abruptly(false);
            }
        }
        std::erase_if(_leaving,
                      [](const Departure& departure) { return departure.client->finished(); });
    }

    asio::io_context& _context;
    std::uint16_t _port;
    std::vector<Slot> _slots;
    std::vector<Departure> _leaving;
    // Totals over the whole run, including clients that have left; the summary prints them.
    std::shared_ptr<Received> _all = std::make_shared<Received>();
    // A fixed seed, so that runs pick the slots in the same sequence.
    std::mt19937 _random{2026};
    long _joined = 0;
    // Departures made by churn(), which also choose the next way to leave. Clients the service
    // ended are counted separately.
    long _left_total = 0;
    long _closed_by_service = 0;
    std::array<long, KINDS> _left{};
};

struct Sample {
    // Time since the start of the measurement, taken when the sample was made.
    double seconds = 0;
    Footprint service;
    double cpu_share = 0;  // of one core, over the period
    ClientPool::Rates rates;
    long driver_rss_kb = 0;
};

long own_rss_kb() {
    return footprint_of(::getpid()).rss_kb;
}

// The column widths must match print_sample. The upper row's 19 characters span two columns of 9
// and the space between them.
void print_header() {
    std::printf("%6s %8s %8s %6s %4s %4s | %19s | %19s | %6s %6s\n", "time", "RSS MB", "HWM MB",
                "CPU %", "fds", "thr", "frames/s per client", "telemetry/s p. cl.", "joins",
                "drv MB");
    std::printf("%6s %8s %8s %6s %4s %4s | %9s %9s | %9s %9s | %6s %6s\n", "", "", "", "", "", "",
                "mean", "min", "mean", "min", "", "");
}

void print_sample(const Sample& sample, long joins) {
    // Rounds to whole seconds before splitting into minutes: 59.7 s prints as 1:00.
    const auto whole = static_cast<int>(sample.seconds + 0.5);
    std::printf("%3d:%02d %8.1f %8.1f %6.1f %4d %4d | %9.1f %9.1f | %9.1f %9.1f | %6ld %6.1f\n",
                whole / 60, whole % 60, megabytes(sample.service.rss_kb),
                megabytes(sample.service.hwm_kb), 100 * sample.cpu_share,
                sample.service.descriptors, sample.service.threads, sample.rates.frames_mean,
                sample.rates.frames_min, sample.rates.telemetry_mean, sample.rates.telemetry_min,
                joins, megabytes(sample.driver_rss_kb));
    // Shows the row at once, also when the output goes to a file or a pipe.
    std::fflush(stdout);
}

// Least-squares slope of RSS over time, in MB per hour.
double rss_slope_mb_per_hour(const std::vector<Sample>& samples) {
    if (samples.size() < 2) {
        return 0;
    }
    double mean_t = 0, mean_m = 0;
    for (const Sample& sample : samples) {
        mean_t += sample.seconds;
        mean_m += megabytes(sample.service.rss_kb);
    }
    mean_t /= static_cast<double>(samples.size());
    mean_m /= static_cast<double>(samples.size());
    double covariance = 0, variance = 0;
    for (const Sample& sample : samples) {
        // Deviations from the means: 100, 101 and 102 MB at 0, 10 and 20 s give covariance 20 and
        // variance 200, so 0.1 MB per second or 360 MB per hour.
        covariance += (sample.seconds - mean_t) * (megabytes(sample.service.rss_kb) - mean_m);
        variance += (sample.seconds - mean_t) * (sample.seconds - mean_t);
    }
    return variance > 0 ? covariance / variance * 3600 : 0;
}

void print_summary(const std::vector<Sample>& samples, double warmup_seconds,
                   const ClientPool& pool, const bench::StreamingXplane& xplane, long plugin_frames,
                   double elapsed, double cpu_seconds) {
    std::printf("\nSummary over %.1f min (%zu samples)\n", elapsed / 60, samples.size());
    const auto after_warmup =
        std::find_if(samples.begin(), samples.end(),
                     [&](const Sample& sample) { return sample.seconds >= warmup_seconds; });
    // A trend needs two samples after the warm-up; with one, the time between first and last would
    // be 0 and the growth per hour a division by zero.
    if (after_warmup == samples.end() || after_warmup + 1 >= samples.end()) {
        std::printf("  too short for a trend after a warm-up of %.0f s\n", warmup_seconds);
    } else {
        const Sample& first = *after_warmup;
        const Sample& last = samples.back();
        // Growth compares just the first and last samples, so one odd value shifts it. The
        // least-squares slope uses the samples in between too, which is why both are printed.
        const double growth = megabytes(last.service.rss_kb - first.service.rss_kb);
        const double hours = (last.seconds - first.seconds) / 3600;
        const std::vector<Sample> trend(after_warmup, samples.end());
        const auto [low, high] = std::minmax_element(
            trend.begin(), trend.end(),
            [](const Sample& a, const Sample& b) { return a.service.rss_kb < b.service.rss_kb; });
        std::printf("  RSS after warm-up (%.0f s): %.1f MB; at the end (%.0f s): %.1f MB\n",
                    first.seconds, megabytes(first.service.rss_kb), last.seconds,
                    megabytes(last.service.rss_kb));
        std::printf(
            "  growth: %+.2f MB, %+.2f MB/hour; least-squares slope after warm-up: %+.2f MB/hour\n",
            growth, growth / hours, rss_slope_mb_per_hour(trend));
        std::printf("  RSS range after warm-up: %.1f-%.1f MB; VmHWM at the end: %.1f MB\n",
                    megabytes(low->service.rss_kb), megabytes(high->service.rss_kb),
                    megabytes(last.service.hwm_kb));
        std::printf("  descriptors after warm-up / at the end: %d / %d; threads: %d / %d\n",
                    first.service.descriptors, last.service.descriptors, first.service.threads,
                    last.service.threads);
    }
    const Received& all = pool.all_received();
    std::printf("  service CPU: %.1f %% of one core on average\n", 100 * cpu_seconds / elapsed);
    std::printf(
        "  plugin sent %.1f frames/s; X-Plane sent %.1f datagrams/s (%.0f values/s, %ld "
        "subscription requests)\n",
        static_cast<double>(plugin_frames) / elapsed,
        static_cast<double>(xplane.datagrams_sent()) / elapsed,
        static_cast<double>(xplane.values_sent()) / elapsed, xplane.subscriptions_received());
    std::printf("  clients received %ld frames, %ld telemetry records, %ld other messages\n",
                all.frames, all.telemetry, all.other);
    std::printf(
        "  clients joined: %ld; left: %ld stopping streams and closing, %ld closing, %ld dropping, "
        "%ld resetting\n",
        pool.joined(), pool.left(ClientPool::stop_and_close), pool.left(ClientPool::close_frame),
        pool.left(ClientPool::drop), pool.left(ClientPool::reset));
    std::printf("  clients whose connection the service ended: %ld\n", pool.closed_by_service());
    std::printf("  driver RSS at the end: %.1f MB\n", megabytes(own_rss_kb()));
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    // The warm-up takes at most a quarter of the run: a 4-minute run gets 60 s instead of the
    // default 120 s.
    const double warmup_seconds = std::min(options.warmup_minutes * 60, options.minutes * 60 / 4);
    std::printf(
        "soak: %.1f min, warm-up %.0f s, %d clients x %d windows at %d fps (%zu-byte images), one "
        "client "
        "replaced every %.1f s, samples every %.0f s\n",
        options.minutes, warmup_seconds, options.clients, bench::WINDOWS, bench::FRAMES_PER_SECOND,
        bench::IMAGE_BYTES, options.churn_seconds, options.sample_seconds);

    // Both fakes exist before the service starts, because their ports go into its configuration.
    test::FakePlugin plugin(bench::four_window_header());
    bench::StreamingXplane xplane;
    const bench::ChildService service = bench::start_child_service(
        [&](core::Config& config) {
            config.PLUGIN_TEXTURE_PORT = plugin.port();
            config.XPLANE_PORT = xplane.port();
        },
        {}, /*xplane_running=*/true);

    asio::io_context context;
    // The clients are connected here, but their messages are not handled until context.run()
    // below.
    ClientPool pool(context, service.ws_port, options.clients);
    bool connected = false;  // the link retries every few seconds until the plugin answers
    for (int attempt = 0; attempt < 4 && !connected; ++attempt) {
        connected = plugin.wait_for_connections(1);
    }
    if (!connected) {
        std::fprintf(stderr, "the service did not connect to the plugin\n");
        service.stop();
        return 1;
    }
    // Starts sending from its own thread on construction, hence after the service has connected to
    // the plugin.
    bench::FramePacer pacer(plugin);

    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(options.minutes * 60));
    const auto churn_period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.churn_seconds));
    const auto sample_period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.sample_seconds));
    std::vector<Sample> samples;
    // Room for the expected samples and two more: 30 minutes at 10 s gives 182.
    samples.reserve(static_cast<std::size_t>(options.minutes * 60 / options.sample_seconds) + 2);
    // CPU time spent on starting up and on the first joins is left out of the figures.
    const double cpu_at_start = bench::sample_process(service.pid).cpu_seconds;
    double cpu_before = cpu_at_start;
    auto sampled_at = start;
    bool service_died = false;

    // Both timers run on the same context as the clients' reads, and one thread runs it, so the
    // pool needs no lock.
    asio::steady_timer churn_timer(context);
    asio::steady_timer sample_timer(context);
    // Re-arms itself from the planned time and not from the current one, so a slow churn does not
    // shift the later ones. The handlers refer to this function object, which must outlive
    // context.run().
    std::function<void(Clock::time_point)> churn_at = [&](Clock::time_point when) {
        churn_timer.expires_at(when);
        churn_timer.async_wait([&, when](boost::system::error_code error) {
            if (error || service_died)
                return;
            try {
                pool.churn();
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "a client could not join: %s\n", failure.what());
            }
            churn_at(when + churn_period);
        });
    };
    std::function<void(Clock::time_point)> sample_at = [&](Clock::time_point when) {
        sample_timer.expires_at(when);
        sample_timer.async_wait([&, when](boost::system::error_code error) {
            if (error)
                return;
            // 0 means the child still runs; its pid or an error means it is gone. Checked before
            // reading /proc, as a dead process would enter the table as zeros.
            if (::waitpid(service.pid, nullptr, WNOHANG) != 0) {
                std::fprintf(stderr, "the service process has ended\n");
                service_died = true;
                context.stop();
                return;
            }
            const auto now = Clock::now();
            // The measured length, not the nominal one, so a late timer does not distort the
            // rates: 0.5 s of CPU over 10 s is a share of 0.05.
            const double period = std::chrono::duration<double>(now - sampled_at).count();
            const double cpu = bench::sample_process(service.pid).cpu_seconds;
            Sample sample;
            sample.seconds = std::chrono::duration<double>(now - start).count();
            sample.service = footprint_of(service.pid);
            sample.cpu_share = (cpu - cpu_before) / period;
            sample.rates = pool.rates_since_last(period);
            sample.driver_rss_kb = own_rss_kb();
            cpu_before = cpu;
            sampled_at = now;
            samples.push_back(sample);
            // The size already includes this sample, so the header comes before rows 1, 31, 61 and
            // so on.
            if (samples.size() % 30 == 1)
                print_header();
            print_sample(sample, pool.joined());
            // Stops when less than about half a period is left, which avoids a last sample over a
            // very short time. With 10 s periods, a 27 s run samples at 10, 20 and 27 s, while a
            // 24 s run ends at 20 s.
            if (now + sample_period / 2 >= end) {
                context.stop();
                return;
            }
            sample_at(std::min(when + sample_period, end));
        });
    };
    // The result is dropped. The call stores the starting counters, without which the first sample
    // would find no client present for the whole period.
    pool.rates_since_last(1);  // counts start now
    churn_at(start + churn_period);
    sample_at(start + sample_period);
    // Blocks until the sampling handler stops the context, at the end of the run or when the
    // service has died.
    context.run();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    // The child has already been waited for, so there is no process left to stop or measure.
    if (service_died) {
        return 1;
    }
    // Read before stop(), while the process still exists.
    const double cpu_seconds = bench::sample_process(service.pid).cpu_seconds - cpu_at_start;
    print_summary(samples, warmup_seconds, pool, xplane, pacer.frames_sent(), elapsed, cpu_seconds);
    service.stop();
    return 0;
}
