#include "ui/main_window/desktop.hpp"

#include <QApplication>
#include <QTimer>

#include "service/server/server.hpp"
#include "ui/common/theme.hpp"
#include "ui/main_window/main_window.hpp"

namespace panelora::ui {

namespace {

constexpr int DEFERRED_STARTUP_DELAY_MS = 500;
constexpr int SERVICE_UP_POLL_MS = 100;

}  // namespace

int run_desktop(const DesktopOptions& options) {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr) {
        throw std::logic_error("the desktop front end needs a QApplication");
    }
    apply_dark_theme(*application);
    // Hidden to the tray is not closed: only the quit action ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);

    service::Service service(options.config, options.state, options.settings, options.workers,
                             options.probes);
    ServerGUIDeps deps{.config = options.config,
                       .state = options.state,
                       .settings = options.settings,
                       .workers = options.workers,
                       .log_queue = options.log_queue,
                       .service = service,
                       .probes = options.probes};
    if (options.local_ip) {
        deps.local_ip = options.local_ip;
    }
    deps.autostart_entry = options.autostart_entry;
    if (!options.machine_id_file.empty()) {
        deps.machine_id_file = options.machine_id_file;
    }

    int code = 0;
    {
        ServerGUI window(std::move(deps));
        window.show_at_start();

        // The deferred start-up: half a second into the loop, and not before the service
        // listens; its work (a usage report, file conversions) runs on a worker.
        QTimer deferred;
        deferred.setSingleShot(true);
        QObject::connect(&deferred, &QTimer::timeout, &window, [&] {
            if (service.ws_port() == 0 && options.state.SERVER_RUNNING) {
                deferred.start(SERVICE_UP_POLL_MS);
                return;
            }
            if (options.deferred_startup && options.state.SERVER_RUNNING) {
                options.workers.post(
                    [work = options.deferred_startup,
                     installation = service.components().installation()] { work(installation); });
            }
        });
        deferred.start(DEFERRED_STARTUP_DELAY_MS);

        if (options.on_window) {
            options.on_window(window);
        }
        code = QApplication::exec();
    }
    return code;
}

}  // namespace panelora::ui
