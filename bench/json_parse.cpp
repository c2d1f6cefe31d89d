// Reading client JSON: the time to read one message of 10^4, 10^5 and 10^6 object members with
// the service's bounded reader (it should grow in step with the size), beside the JSON library's
// own ordered reader, which searches the members one by one (skipped for 10^6: minutes). Then,
// end to end, how long a normal client waits for its replies while another client sends
// messages of that many members without pause (the service in a child process on loopback).
//
//   json_parse [--runs N]
#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_service.hpp"
#include "bench/raw_ws_client.hpp"
#include "core/formats/json_reader.hpp"

using namespace panelora;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
constexpr int REQUESTS = 40;

namespace {

// {"command":"no_such_command","m0":0,"m1":0,...}: routed nowhere once read; 10^6 members
// make 12 MB, within the largest message a client may send.
std::string wide_message(std::size_t members) {
    std::string text = R"({"command":"no_such_command")";
    for (std::size_t i = 0; i < members; ++i) {
        text += ",\"m";
        text += std::to_string(i);
        text += "\":0";
    }
    return text + "}";
}

template <typename Work>
double median_ms(int runs, Work work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A request of the normal client and its reply, in milliseconds.
double reply_ms(asio::io_context& context, bench::RawClient& normal, bool& replied) {
    replied = false;
    const auto start = Clock::now();
    normal.send_text(R"({"command": "load_global_layout"})");
    while (!replied && Clock::now() - start < std::chrono::seconds(30)) {
        context.run_one_for(std::chrono::milliseconds(100));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    if (argc == 3 && std::string(argv[1]) == "--runs") {
        runs = std::max(1, std::stoi(argv[2]));
    }
    std::printf("%-10s %12s %14s %14s %18s\n", "members", "bytes", "bounded (ms)", "ns/member",
                "library (ms)");
    for (const std::size_t members : {10'000u, 100'000u, 1'000'000u}) {
        const std::string text = wide_message(members);
        const double bounded = median_ms(runs, [&] { const Json read = core::read_json(text); });
        std::string library = "skipped";
        if (members <= 100'000) {
            char figure[32];
            std::snprintf(figure, sizeof figure, "%.1f",
                          median_ms(1, [&] { const Json read = Json::parse(text); }));
            library = figure;
        }
        std::printf("%-10zu %12zu %14.1f %14.1f %18s\n", members, text.size(), bounded,
                    bounded * 1e6 / static_cast<double>(members), library.c_str());
    }

    const std::string missing_layout = "/tmp/panelora-bench-no-such-touch-layout.json";
    const bench::ChildService service = bench::start_child_service(
        [&](core::Config& config) { config.GLOBAL_LAYOUT_FILE = missing_layout; });
    asio::io_context context;
    bool replied = false;
    bench::RawClient normal(context, service.ws_port, [&](std::string_view text) {
        replied = replied || text.find("global_layout_data") != std::string_view::npos;
    });
    context.run_for(std::chrono::milliseconds(300));  // greeting

    std::printf(
        "\nreplies to a normal client while another sends such messages without pause "
        "(%d requests, ms):\n%-22s %8s %8s\n",
        REQUESTS, "", "median", "max");
    for (const std::size_t members : {0u, 10'000u, 100'000u, 1'000'000u}) {
        std::atomic<bool> sending{members > 0};
        std::thread flood([&] {
            if (!sending) {
                return;
            }
            const std::string busy = wide_message(members);
            asio::io_context own;
            bench::RawClient attacker(
                own, service.ws_port, [](std::string_view) {}, {},
                bench::RawClient::Reading::never);
            while (sending) {
                attacker.send_text(busy);
            }
            attacker.close_abruptly(true);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the flood is under way
        std::vector<double> times;
        for (int i = 0; i < REQUESTS; ++i) {
            times.push_back(reply_ms(context, normal, replied));
            context.run_for(std::chrono::milliseconds(20));
        }
        sending = false;
        flood.join();
        std::sort(times.begin(), times.end());
        const std::string label =
            members == 0 ? "idle" : "behind " + std::to_string(members) + " members";
        std::printf("%-22s %8.2f %8.2f\n", label.c_str(), times[times.size() / 2], times.back());
        context.run_for(std::chrono::milliseconds(500));
    }
    service.stop();
}
