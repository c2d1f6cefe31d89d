// The main window's log view under a steady stream of log lines: what the UI thread spends on it
// and whether memory stays flat once the view holds its 20,000 lines.
//
//   build/bin/log_view_load [--rate 1000] [--seconds 60] [--no-trim] [--no-wrap] [--plain]
//
// The real window runs over the real service on loopback (scripted simulator probes, so the
// machine's processes do not matter); a producer thread logs `rate` lines a second through the
// normal logging path. Reported: lines shown, the UI thread's CPU time as a share of one core,
// and the resident memory when the view first holds 20,000 lines and at the end. Runs on the
// platform Qt picks: under Xvfb (xvfb-run) it paints to a real X server, otherwise offscreen.
// --no-trim keeps every line in the view, as a view that is never trimmed would; --no-wrap
// turns line wrapping off and --plain drops the style sheet, to compare what they cost.
#include <unistd.h>

#include <QPlainTextEdit>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "bench_desktop.hpp"
#include "core/runtime/logger.hpp"
#include "service/server/server.hpp"
#include "support/service_runner.hpp"
#include "support/temp_dir.hpp"
#include "ui/common/theme.hpp"
#include "ui/main_window/main_window.hpp"
#include "ui/offscreen_application.hpp"

namespace {

using namespace panelora;
using Clock = std::chrono::steady_clock;

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    int rate = 1000;
    int seconds = 60;
    bool trim = true;
    bool wrap = true;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rate" && i + 1 < argc) {
            rate = std::stoi(argv[++i]);
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::stoi(argv[++i]);
        } else if (arg == "--plain") {
            plain = true;
        } else if (arg == "--no-wrap") {
            wrap = false;
        } else if (arg == "--no-trim") {
            trim = false;
        } else {
            std::cerr << "usage: log_view_load [--rate N] [--seconds N] [--no-trim] [--no-wrap] "
                         "[--plain]\n";
            return 2;
        }
    }
    test::OffscreenApplication application(argc, argv,
                                           test::OffscreenApplication::When::without_display);
    ui::apply_dark_theme(application);
    if (plain) {
        application.setStyleSheet("");
    }

    const test::TempDir dir;
    core::Config config = test::loopback_config();
    config.APP_DATA_DIR = (dir / "appdata").string();
    bench::BenchDesktop desktop(std::move(config), dir.path(), /*xplane_running=*/false);
    ui::ServerGUI& window = desktop.window;
    auto* log_area = window.findChild<QPlainTextEdit*>("LogView");
    if (!trim) {
        log_area->setMaximumBlockCount(0);
    }
    if (!wrap) {
        log_area->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    window.show();

    std::atomic<bool> producing{true};
    std::atomic<long> produced{0};
    std::jthread producer([&] {
        // Lines of a typical length, in bursts of a tenth of the rate ten times a second.
        const auto start = Clock::now();
        long n = 0;
        while (producing) {
            const auto due = start + std::chrono::microseconds(n * 1000000L / rate);
            std::this_thread::sleep_until(due);
            core::log("[UDP-Tex] Frame ", n, " for window 1 forwarded to 2 clients (31544 bytes)");
            produced = ++n;
        }
    });

    const auto started = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    double rss_full = 0;
    double cpu_full = 0;
    Clock::time_point full_at;
    QTimer sampler;
    int samples = 0;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (++samples % 40 == 0) {
            std::printf("  %3d s: view %d lines, RSS %.1f MB\n", samples / 4,
                        log_area->document()->blockCount(), resident_mb());
        }
        const int lines = log_area->document()->blockCount();
        if (rss_full == 0 && lines >= static_cast<int>(ui::ServerGUI::LOG_VIEW_LINES)) {
            rss_full = resident_mb();
            cpu_full = thread_cpu_seconds();
            full_at = Clock::now();
        }
        if (Clock::now() - started >= std::chrono::seconds(seconds)) {
            QCoreApplication::exit(0);
        }
    });
    sampler.start(250);
    QCoreApplication::exec();
    const double cpu_end = thread_cpu_seconds();
    const double cpu = cpu_end - cpu_start;
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    producing = false;
    producer.join();

    std::printf("rate %d lines/s for %.1f s (%ld logged), view holds %d lines, %s\n", rate, elapsed,
                produced.load(), log_area->document()->blockCount(),
                trim ? "trimmed" : "never trimmed");
    std::printf("UI thread CPU: %.2f s = %.2f %% of one core\n", cpu, 100.0 * cpu / elapsed);
    if (rss_full > 0) {
        const double full_for = std::chrono::duration<double>(Clock::now() - full_at).count();
        std::printf("UI thread CPU once the view is full (last %.1f s): %.2f %% of one core\n",
                    full_for, 100.0 * (cpu_end - cpu_full) / full_for);
        std::printf("RSS when the view first held %zu lines: %.1f MB; at the end: %.1f MB\n",
                    ui::ServerGUI::LOG_VIEW_LINES, rss_full, resident_mb());
    } else {
        std::printf("RSS at the end: %.1f MB (the view never reached %zu lines)\n", resident_mb(),
                    ui::ServerGUI::LOG_VIEW_LINES);
    }
    return 0;
}
