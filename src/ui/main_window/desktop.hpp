#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/platform/process_probes.hpp"
#include "core/runtime/config.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/settings_store.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "xplane/installation.hpp"

namespace panelora::ui {

class ServerGUI;

struct DesktopOptions {
    const core::Config& config;
    core::State& state;
    core::SettingsStore& settings;
    core::WorkerPool& workers;
    core::LogQueue& log_queue;
    // Runs on a worker once the event loop has run 500 ms and the service listens.
    // Given a copy of the service's installation, on a worker.
    std::function<void(const xplane::XplaneInstallation&)> deferred_startup;
    core::SimulatorProbes probes = {};
    std::function<std::string()> local_ip;  // null: the machine's
    std::filesystem::path autostart_entry;  // empty: the user's
    std::filesystem::path machine_id_file;  // empty: /etc/machine-id
    // Called once the window is up, before the event loop runs (tests drive it from here).
    std::function<void(ServerGUI&)> on_window;
};

// The desktop front end on the calling (UI) thread: the theme, the service with the main
// window, the event loop until "Exit Application" or the tray's "Quit". Returns the loop's exit
// code once the service has stopped and its thread is joined; the workers are the caller's to
// stop. An application object must exist.
int run_desktop(const DesktopOptions& options);

}  // namespace panelora::ui
