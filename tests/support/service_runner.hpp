#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/configuration/config.hpp"
#include "core/configuration/settings_store.hpp"
#include "core/platform/process_probes.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "service/server/server.hpp"
#include "support/fake_xplane.hpp"
#include "support/temp_dir.hpp"

namespace panelora::test {

// A configuration for tests: every port ephemeral, everything on loopback, X-Plane played by
// `xplane_port` (0: nobody), fast status messages.
core::Config loopback_config(std::uint16_t xplane_port = 0);

// Simulator probes whose answers a test sets.
struct ScriptedProbes {
    std::atomic<bool> xplane{false};
    std::atomic<bool> msfs{false};
    core::SimulatorProbes probes() {
        return {[this] { return xplane.load(); }, [this] { return msfs.load(); }};
    }
};

// The service on its own thread, started on construction and stopped cleanly on destruction.
// Register handlers through configure() before start().
class ServiceRunner {
  public:
    // `real_probes`: ask the machine whether simulators run instead of `probes` below.
    // `simconnect`: the SimConnect client the service finds (null: none, as on this system).
    explicit ServiceRunner(core::Config config = loopback_config(),
                           service::SessionLimits limits = {}, bool real_probes = false,
                           std::shared_ptr<msfs::SimConnectClient> simconnect = nullptr);
    ~ServiceRunner();

    // Starts the service thread and waits until the WebSocket server listens (or, with
    // `until_listening` false, returns at once).
    void start(bool until_listening = true);
    // Whether run() has returned.
    bool finished() const { return _finished.load(); }
    // Stops the service and waits for its thread; returns what run() returned.
    bool stop();

    std::uint16_t ws_port() const { return service->ws_port(); }
    // Runs `work` on the service loop and waits for it.
    void on_loop(const std::function<void()>& work);
    // The sessions of the connected clients, in the state's order.
    std::vector<std::shared_ptr<service::WebSocketSession>> sessions();

    TempDir dir;
    core::Config config;
    core::State state;
    core::JsonFileSettingsStore settings{dir / "settings.json"};
    ScriptedProbes probes;
    core::WorkerPool workers{{.threads = 2, .queue_limit = 64}};
    std::unique_ptr<service::Service> service;

  private:
    std::thread _thread;
    std::atomic<bool> _finished{false};
    bool _result = false;
};

}  // namespace panelora::test
