/*
 * Holds the service and the desktop's texture link side by side and runs the service on a thread
 * of its own. The constructor connects them: the service's components get the prerequisites
 * manager built here and three hooks to query, stop and reset the link. start() launches the
 * thread, request_stop() only asks it to end, and stop(), which the destructor also calls, asks,
 * joins and then takes the hooks back. The remaining methods pass through to the service, its
 * components, the probes and the shared state.
 */
#include "service/desktop/desktop_port.hpp"

#include <chrono>
#include <cmath>
#include <utility>

#include "addons/plugin_manager.hpp"
#include "core/runtime/logger.hpp"
#include "service/server/server.hpp"

namespace panelora::service {

namespace {

// Rounds to the nearest millisecond instead of cutting off: 2.5 gives 2500 and 0.0007 gives 1.
std::chrono::milliseconds as_milliseconds(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

}  // namespace

DesktopPort::DesktopPort(const core::Config& config, core::State& state,
                         const core::SettingsStore& settings, core::WorkerPool& workers,
                         DesktopPortOptions options)
    : _config(config),
      _state(state),
      _options(std::move(options)),
      _service(std::make_unique<Service>(config, state, settings, workers, _options.probes)),
      _skunkcrafts(config),
      _skunk_scans([this](const std::filesystem::path& folder) {
          return _skunkcrafts.find_all_skunk_items(folder);
      }),
      _link(state, workers,
            streaming::ReceiverOptions{config.XPLANE_IP, config.PLUGIN_TEXTURE_PORT,
                                       _options.probes.xplane_running,
                                       config.PLUGIN_RECONNECT_SECONDS, config.PLUGIN_POLL_SECONDS},
            as_milliseconds(config.RECEIVER_STOP_GRACE_SECONDS)) {
    ServiceComponents& components = _service->components();
    const xplane::XplaneInstallation& installation = components.installation();
    // Takes its probes from _options, since the parameter was moved from in the initializer list.
    _prerequisites = std::make_shared<addons::PrerequisitesManager>(
        config, workers,
        std::make_shared<addons::PluginManager>(config, core::app_data_dir(config)),
        addons::PrerequisitesDeps{
            .resolve_xplane_path = [&installation] { return installation.resolve_xplane_path(); },
            .xplane_running = _options.probes.xplane_running,
            .temp_dir = _options.addon_temp_dir,
            .file_work = &state.addon_file_work});
    components.use_prerequisites_manager(_prerequisites);
    components.use_desktop_texture_link({.running = [this] { return _link.running(); },
                                         .stop = [this] { _link.stop_for_aircraft_change(); },
                                         .reset = [this] { _link.reset_for_aircraft_change(); }});
}

DesktopPort::~DesktopPort() {
    stop();
}

void DesktopPort::start(std::function<void()> on_failed_start) {
    // A thread that has finished stays joinable until stop() joins it, so another call does
    // nothing until then.
    if (_thread.joinable()) {
        return;
    }
    _thread = std::jthread([this, on_failed_start = std::move(on_failed_start)] {
        // A failed run is reported only while SERVER_RUNNING is still set. The callback runs on
        // this thread, so it must not call stop(), which would join the thread from within itself.
        if (!_service->run() && _state.SERVER_RUNNING) {
            core::log("[Server] The service could not start; the window stays open without it.");
            if (on_failed_start) {
                on_failed_start();
            }
        }
    });
}

void DesktopPort::request_stop() {
    _service->request_stop();
}

void DesktopPort::stop() {
    _service->request_stop();
    if (_thread.joinable()) {
        _thread.join();
    }
    // Comes after the join, because the service's thread may use the hooks until it ends. They
    // capture this object and reach into _link.
    _service->components().use_desktop_texture_link({});
}

std::uint16_t DesktopPort::ws_port() const {
    return _service->ws_port();
}

ServiceStatus DesktopPort::status() const {
    ServiceStatus status;
    // An unset probe counts as not running; calling an empty std::function would throw.
    status.xplane_running = _options.probes.xplane_running && _options.probes.xplane_running();
    status.subscriptions_active =
        _service->components().subscription_manager().subscriptions_active();
    status.msfs_running = _options.probes.msfs_running && _options.probes.msfs_running();
    status.conflicts = _state.PORT_CONFLICTS();
    status.clients = _state.client_count();
    return status;
}

std::shared_ptr<layouts::DatabaseManager> DesktopPort::layout_store() const {
    return _service->components().db_manager();
}

void DesktopPort::send_xplane_command(const std::string& command) const {
    _service->components().xplane().send_xplane_command(command);
}

const xplane::XplaneInstallation& DesktopPort::installation() const {
    return _service->components().installation();
}

}  // namespace panelora::service
