#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "addons/prerequisites.hpp"
#include "addons/skunk_scan_cache.hpp"
#include "addons/skunkcrafts.hpp"
#include "core/configuration/config.hpp"
#include "core/configuration/settings_store.hpp"
#include "core/platform/process_probes.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "layouts/database_manager.hpp"
#include "service/desktop/desktop_link.hpp"
#include "service/desktop/texture_scan.hpp"
#include "xplane/installation.hpp"

namespace panelora::service {

class Service;

// The service as the desktop's status line sees it, taken at one moment.
struct ServiceStatus {
    bool xplane_running = false;
    bool subscriptions_active = false;
    bool msfs_running = false;
    core::PortConflicts conflicts;
    std::size_t clients = 0;
};

struct DesktopPortOptions {
    // Whether the simulators run; tests stand in for the machine.
    core::SimulatorProbes probes = {};
    // Where installed add-ons are unpacked (empty: the system's temporary folder).
    std::filesystem::path addon_temp_dir = {};
};

// The service as the desktop windows reach it: the one way from the window side into the service.
// It runs the service on a thread of its own and owns what the desktop adds to it: the desktop's
// texture link with its holds, the add-on installer (shared with the clients' commands, so both
// see the same installs) and the Skunkcrafts manager with its scan cache.
//
// Threads, once for every call below:
//   - start(), stop() and the destructor belong to the owner (the UI thread);
//   - everything else may be called from any thread;
//   - calls marked "blocks" read the process table, files or the network, or wait for SQLite:
//     make them on a worker (the quick lane for the periodic status), never on the UI thread;
//   - the link's holds are made on the UI thread (desktop_link.hpp).
class DesktopPort {
  public:
    DesktopPort(const core::Config& config, core::State& state, const core::SettingsStore& settings,
                core::WorkerPool& workers, DesktopPortOptions options = {});
    // stop().
    ~DesktopPort();
    DesktopPort(const DesktopPort&) = delete;
    DesktopPort& operator=(const DesktopPort&) = delete;

    // Runs the service on its own thread. `on_failed_start` is called on that thread when the
    // service could not start (a port it needs could not be opened), so that the window can say
    // so instead of showing a server that is not there.
    void start(std::function<void()> on_failed_start);
    // Ends the service (it closes every client) and its thread, then the desktop's link. Every
    // hold on the link must have ended before.
    void stop();
    // Clears SERVER_RUNNING and asks the service to end, without waiting. Any thread.
    void request_stop();

    // The WebSocket port once the server listens, else 0.
    std::uint16_t ws_port() const;
    // Blocks (process probes).
    ServiceStatus status() const;
    // The layout store; null when its file was not found at start. Its calls block.
    std::shared_ptr<layouts::DatabaseManager> layout_store() const;
    // Sends one command datagram to X-Plane; does not block.
    void send_xplane_command(const std::string& command) const;
    // Where X-Plane is installed, as every part of the program finds it. Its look-ups block.
    const xplane::XplaneInstallation& installation() const;
    const core::SimulatorProbes& probes() const { return _options.probes; }

    // The add-on managers. Their operations block (network, files), except where their own
    // comments say they start work of their own.
    addons::PrerequisitesManager& prerequisites() const { return *_prerequisites; }
    const std::shared_ptr<addons::PrerequisitesManager>& shared_prerequisites() const {
        return _prerequisites;
    }
    const addons::SkunkcraftsManager& skunkcrafts() const { return _skunkcrafts; }
    addons::SkunkScanCache& skunk_scans() { return _skunk_scans; }

    DesktopLink& link() { return _link; }

  private:
    const core::Config& _config;
    core::State& _state;
    DesktopPortOptions _options;
    std::unique_ptr<Service> _service;
    std::shared_ptr<addons::PrerequisitesManager> _prerequisites;
    const addons::SkunkcraftsManager _skunkcrafts;
    addons::SkunkScanCache _skunk_scans;
    DesktopLink _link;
    std::jthread _thread;
};

}  // namespace panelora::service
