#pragma once

#include <QObject>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/configuration/settings_writer.hpp"
#include "service/desktop/desktop_port.hpp"
#include "ui/common/gui_queue.hpp"
#include "ui/common/handover.hpp"
#include "ui/main_window/desktop.hpp"
#include "ui/viewer/viewer_rules.hpp"

namespace panelora::ui {

// The desktop's session, no widget of its own: it owns the service's port (the service thread,
// the desktop's texture link, the add-on managers and the installation), the gui_queue with its
// drain, the one hand-over helper every window uses, the settings writer and the viewers' click
// maps; it reports a failed service start, the tray's words and a second start's request to show
// the window as signals. The windows are built over it and end before it.
//
// Threads: the UI thread; the port's and the hand-over's own rules hold for what they reach.
class DesktopSession : public QObject {
    Q_OBJECT

  public:
    static constexpr int QUEUE_INTERVAL_MS = 50;

    explicit DesktopSession(const DesktopOptions& options);
    // shutdown().
    ~DesktopSession() override;
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Starts the service on its thread and, half a second into the event loop once the service
    // listens, the deferred start-up on a worker.
    void start();
    // Closes the way back into the UI thread (waiting for the windows' work still running), stops
    // the service and the link, and writes the settings still pending. The windows must be gone.
    void shutdown();

    const DesktopOptions& options() const { return _options; }
    const core::Config& config() const { return _options.config; }
    core::State& state() const { return _options.state; }
    const core::SettingsStore& settings() const { return _options.settings; }
    core::LogQueue& log_queue() const { return _options.log_queue; }
    core::SettingsWriter& settings_writer() { return _settings_writer; }
    service::DesktopPort& port() { return *_port; }
    Handover& handover() { return *_handover; }
    GuiQueue& gui_queue() { return _gui_queue; }
    ClickMaps& click_maps() { return _click_maps; }
    std::filesystem::path resource(const std::string& name) const;
    std::filesystem::path app_data_dir() const;

    // Admin mode: the machine's UUID equals the deployment's AdminMachineId. The first call reads
    // the firmware's id or the machine id file, so it blocks: on a worker.
    bool is_admin_machine();

    // Drains the queue now (its timer does so every 50 ms, and an arrival wakes it).
    void check_queue();

  Q_SIGNALS:
    // The service could not start (a port it needs could not be opened).
    void service_failed();
    // The tray's "Restore" or a second start of the program: the window comes back.
    void restore_requested();
    // The tray's "Quit".
    void quit_requested();

  private:
    // A second start's request, which may come from any thread until the session ends.
    struct ShowRelay {
        std::mutex mutex;
        GuiQueue* queue = nullptr;
    };

    void _when_service_is_up();

    const DesktopOptions _options;
    GuiQueue _gui_queue;
    std::unique_ptr<service::DesktopPort> _port;
    core::SettingsWriter _settings_writer;
    ClickMaps _click_maps;
    std::shared_ptr<ShowRelay> _show_relay = std::make_shared<ShowRelay>();
    std::mutex _admin_mutex;
    std::optional<bool> _admin_machine;
    QTimer _queue_timer;
    QTimer _deferred;
    bool _service_failed = false;
    bool _shut_down = false;
    // Last: closed first, before anything the windows' work reaches goes away.
    std::unique_ptr<Handover> _handover;
};

}  // namespace panelora::ui
