#pragma once

#include <QCoreApplication>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "core/configuration/config.hpp"
#include "core/configuration/settings_store.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "support/service_runner.hpp"
#include "ui/main_window/desktop.hpp"
#include "ui/main_window/desktop_session.hpp"
#include "ui/main_window/main_window.hpp"
#include "ui/main_window/tool_windows.hpp"

namespace panelora::bench {

// The real desktop over the real service on loopback, as the desktop benchmarks run it: scripted
// simulator probes (X-Plane "running" or not), the log captured into the window's queue, every
// file in `dir`. The window is built, not shown. Needs a QApplication.
struct BenchDesktop {
    BenchDesktop(core::Config config_, const std::filesystem::path& dir, bool xplane_running)
        : config(std::move(config_)),
          capture(core::LogCaptureOptions{&state.DEBUG_MODE, dir / "logs", nullptr, &log_queue}),
          installed(capture),
          settings(dir / "settings.json"),
          probes{xplane_running},
          desktop(std::make_unique<ui::Desktop>(ui::DesktopOptions{
              .config = config,
              .state = state,
              .settings = settings,
              .workers = workers,
              .log_queue = log_queue,
              .probes = probes.probes(),
              .local_ip = [] { return std::string("192.0.2.10"); },
              .autostart_entry = dir / "autostart.desktop",
              .machine_id_file = dir / "machine-id",
              .exit_event_loop = [](int code) { QCoreApplication::exit(code); }})),
          window(desktop->window()),
          tools(desktop->tools()),
          port(desktop->session().port()) {}

    core::Config config;
    core::State state;
    core::LogQueue log_queue;
    core::QueueLogger capture;
    const core::LogCaptureInstallation installed;
    core::JsonFileSettingsStore settings;
    test::ScriptedProbes probes;
    core::WorkerPool workers{{.threads = 2, .queue_limit = 64}};
    std::unique_ptr<ui::Desktop> desktop;
    ui::ServerGUI& window;
    ui::ToolWindows& tools;
    service::DesktopPort& port;
};

}  // namespace panelora::bench
