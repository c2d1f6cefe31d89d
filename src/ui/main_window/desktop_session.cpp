#include "ui/main_window/desktop_session.hpp"

#include <fstream>
#include <sstream>
#include <utility>

#include "core/platform/os_services.hpp"
#include "core/platform/paths.hpp"
#include "core/runtime/logger.hpp"
#include "ui/main_window/main_window_rules.hpp"

namespace panelora::ui {

namespace fs = std::filesystem;

namespace {

constexpr int DEFERRED_STARTUP_DELAY_MS = 500;
constexpr int SERVICE_UP_POLL_MS = 100;

// The firmware's product UUID where the system gives it (Windows), else the machine id file.
std::optional<std::string> read_machine_uuid(const fs::path& file) {
    if (auto uuid = core::platform::system_product_uuid()) {
        return uuid;
    }
    std::ifstream in(file.empty() ? fs::path("/etc/machine-id") : file);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream content;
    content << in.rdbuf();
    return machine_uuid_from_machine_id(content.str());
}

}  // namespace

DesktopSession::DesktopSession(const DesktopOptions& options)
    : _options(options),
      _port(std::make_unique<service::DesktopPort>(
          options.config, options.state, options.settings, options.workers,
          service::DesktopPortOptions{.probes = options.probes,
                                      .addon_temp_dir = options.addon_temp_dir})),
      _settings_writer(options.settings, options.workers),
      _click_maps(app_data_dir() / CLICK_MAP_FOLDER),
      _handover(std::make_unique<Handover>(_gui_queue, options.workers)) {
    // Results are taken as soon as they arrive; the timer stays as the backstop.
    _gui_queue.set_wake([this] {
        QMetaObject::invokeMethod(
            this, [this] { check_queue(); }, Qt::QueuedConnection);
    });
    connect(&_queue_timer, &QTimer::timeout, this, [this] { check_queue(); });
    _queue_timer.start(QUEUE_INTERVAL_MS);

    if (_options.on_show_request) {
        _show_relay->queue = &_gui_queue;
        _options.on_show_request([relay = _show_relay] {
            const std::lock_guard lock(relay->mutex);
            if (relay->queue != nullptr) {
                relay->queue->post(GuiWord::restore);
            }
        });
    }
}

DesktopSession::~DesktopSession() {
    shutdown();
}

void DesktopSession::start() {
    const QPointer<QObject> self(this);
    _port->start([this, self] {
        _handover->post(self, [this] {
            _service_failed = true;
            Q_EMIT service_failed();
        });
    });
    _deferred.setSingleShot(true);
    connect(&_deferred, &QTimer::timeout, this, [this] { _when_service_is_up(); });
    _deferred.start(DEFERRED_STARTUP_DELAY_MS);
}

void DesktopSession::_when_service_is_up() {
    if (!_options.state.SERVER_RUNNING || _service_failed) {
        return;
    }
    if (_port->ws_port() == 0) {
        _deferred.start(SERVICE_UP_POLL_MS);  // not listening yet (or never: then it stops here)
        return;
    }
    if (_options.deferred_startup) {
        _options.workers.post([work = _options.deferred_startup,
                               installation = _port->installation()] { work(installation); });
    }
}

void DesktopSession::shutdown() {
    if (_shut_down) {
        return;
    }
    _shut_down = true;
    _deferred.stop();
    if (_options.on_show_request) {
        _options.on_show_request({});
    }
    {
        const std::lock_guard lock(_show_relay->mutex);
        _show_relay->queue = nullptr;
    }
    _gui_queue.set_wake({});
    _queue_timer.stop();
    _handover->close();
    _port->stop();
    _settings_writer.flush();
}

void DesktopSession::check_queue() {
    drain_gui_queue(_gui_queue, [this](GuiWord word) {
        if (word == GuiWord::restore) {
            Q_EMIT restore_requested();
        } else {
            Q_EMIT quit_requested();
        }
    });
}

fs::path DesktopSession::resource(const std::string& name) const {
    const fs::path dir =
        _options.resource_dir.empty() ? core::get_resource_path("") : _options.resource_dir;
    return name.empty() ? dir : dir / name;
}

fs::path DesktopSession::app_data_dir() const {
    return core::app_data_dir(_options.config);
}

bool DesktopSession::is_admin_machine() {
    const std::lock_guard lock(_admin_mutex);
    if (_admin_machine) {
        return *_admin_machine;
    }
    try {
        const std::optional<std::string> uuid = read_machine_uuid(_options.machine_id_file);
        _admin_machine = is_admin_uuid(uuid, _options.config.deployment.AdminMachineId);
        core::debug("[Security] UUID Check: ", uuid.value_or("None"),
                    " -> Admin: ", *_admin_machine ? "True" : "False");
    } catch (...) {
        _admin_machine = false;
    }
    return *_admin_machine;
}

}  // namespace panelora::ui
