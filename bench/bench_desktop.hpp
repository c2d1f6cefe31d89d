#pragma once

#include <QCoreApplication>
#include <filesystem>
#include <string>
#include <utility>

#include "core/runtime/config.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/settings_store.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "service/server/server.hpp"
#include "support/service_runner.hpp"
#include "ui/main_window/main_window.hpp"

namespace panelora::bench {

// The real main window over the real service on loopback, as the desktop benchmarks run it:
// scripted simulator probes (X-Plane "running" or not), the log captured into the window's
// queue, every file in `dir`. The window is built, not shown. Needs a QApplication.
struct BenchDesktop {
    BenchDesktop(core::Config config_, const std::filesystem::path& dir, bool xplane_running)
        : config(std::move(config_)),
          capture(core::LogCaptureOptions{&state.DEBUG_MODE, dir / "logs", nullptr, &log_queue}),
          installed(capture),
          settings(dir / "settings.json"),
          probes{xplane_running},
          service(config, state, settings, workers, probes.probes()),
          window(window_deps(dir)) {}

    core::Config config;
    core::State state;
    core::LogQueue log_queue;
    core::QueueLogger capture;
    const core::LogCaptureInstallation installed;
    core::JsonFileSettingsStore settings;
    test::ScriptedProbes probes;
    core::WorkerPool workers{{.threads = 2, .queue_limit = 64}};
    service::Service service;
    ui::ServerGUI window;

  private:
    ui::ServerGUIDeps window_deps(const std::filesystem::path& dir) {
        ui::ServerGUIDeps deps{.config = config,
                               .state = state,
                               .settings = settings,
                               .workers = workers,
                               .log_queue = log_queue,
                               .service = service,
                               .probes = probes.probes()};
        deps.local_ip = [] { return std::string("192.0.2.10"); };
        deps.autostart_entry = dir / "autostart.desktop";
        deps.machine_id_file = dir / "machine-id";
        deps.exit_event_loop = [](int code) { QCoreApplication::exit(code); };
        return deps;
    }
};

}  // namespace panelora::bench
