#pragma once

// The real service in a child process, for load drivers: its CPU time and memory can then be
// read apart from the driver's, and the two do not share a core's caches.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/configuration/settings_store.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/state.hpp"
#include "service/server/server.hpp"

namespace panelora::bench {

struct ChildService {
    pid_t pid = -1;
    std::uint16_t ws_port = 0;
    std::uint16_t xplane_port = 0;  // the service's X-Plane socket

    void stop() const {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

// Forks the service on loopback with ephemeral ports. `configure` adjusts the configuration;
// `on_started` runs in the child once the service listens (to start a task on its loop). No
// simulator runs unless `xplane_running` says so (the texture link only connects while X-Plane
// runs). Returns in the parent once the ports are known.
inline ChildService start_child_service(const std::function<void(core::Config&)>& configure,
                                        const std::function<void(core::State&)>& on_started = {},
                                        bool xplane_running = false) {
    int ports[2];
    if (::pipe(ports) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::fflush(nullptr);  // or the child would print the parent's buffered lines again
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ports[0]);
        // Log lines would disturb the figures; PANELORA_BENCH_LOG=1 shows them when a driver
        // misbehaves.
        core::LogCaptureOptions log_options;
        if (std::getenv("PANELORA_BENCH_LOG") != nullptr) {
            log_options.echo = &std::cerr;
        }
        core::QueueLogger logger(log_options);
        const core::LogCaptureInstallation installed(logger);
        core::Config config;
        config.WS_PORT = 0;
        config.WS_BIND_ADDRESS = "127.0.0.1";
        config.MY_PORT = 0;
        config.DISCOVERY_BROADCAST_PORT = 0;
        config.DISCOVERY_ADDRESS = "127.0.0.1";
        configure(config);
        core::State state;
        char settings_path[] = "/tmp/panelora-bench-XXXXXX";
        ::close(::mkstemp(settings_path));
        core::JsonFileSettingsStore settings(settings_path);
        core::WorkerPool workers;
        service::Service service(
            config, state, settings, workers,
            {[xplane_running] { return xplane_running; }, [] { return false; }});
        std::thread announcer([&] {
            while (service.ws_port() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (on_started) {
                on_started(state);
            }
            const std::uint16_t known[2] = {service.ws_port(),
                                            service.components().xplane().bound_port()};
            [[maybe_unused]] const auto written = ::write(ports[1], known, sizeof known);
        });
        ::unlink(settings_path);
        signal(SIGTERM, [](int) { _exit(0); });
        service.run();
        announcer.join();
        _exit(0);
    }
    ::close(ports[1]);
    std::uint16_t known[2] = {0, 0};
    if (::read(ports[0], known, sizeof known) != sizeof known) {
        throw std::runtime_error("the service did not start");
    }
    ::close(ports[0]);
    return {pid, known[0], known[1]};
}

struct ProcessSample {
    double cpu_seconds = 0;
    double user_seconds = 0;
    long peak_rss_kb = 0;
    // Resident anonymous memory (heap, stacks) now: peak_rss_kb also counts every page of the
    // shared libraries the process has touched.
    long anonymous_rss_kb = 0;
};

// CPU time so far and resident memory of a process, from /proc.
inline ProcessSample sample_process(pid_t pid) {
    ProcessSample sample;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string content((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(content.substr(content.rfind(')') + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stoul(field);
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
        } else if (line.starts_with("RssAnon:")) {
            sample.anonymous_rss_kb = std::stol(line.substr(8));
        }
    }
    return sample;
}

// CPU time of a process in seconds to the nanosecond: the scheduler's run time of each of its
// threads (which includes the network processing the kernel does in their stead), where
// /proc/<pid>/stat counts whole clock ticks. Threads that ended are no longer counted, so this
// measures a window in which the process keeps its threads.
inline double precise_cpu_seconds(pid_t pid) {
    std::error_code error;
    double total = 0;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long run_ns = 0;
        if (schedstat >> run_ns) {
            total += static_cast<double>(run_ns) / 1e9;
        }
    }
    return total;
}

// The value below which `fraction` of the samples lie, in milliseconds.
inline double percentile_ms(std::vector<std::int64_t>& samples_ns, double fraction) {
    if (samples_ns.empty()) {
        return 0;
    }
    const auto index =
        static_cast<std::size_t>(fraction * static_cast<double>(samples_ns.size() - 1));
    std::nth_element(samples_ns.begin(), samples_ns.begin() + static_cast<std::ptrdiff_t>(index),
                     samples_ns.end());
    return static_cast<double>(samples_ns[index]) / 1e6;
}

}  // namespace panelora::bench
