#pragma once

#include <QWidget>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "service/desktop/desktop_port.hpp"

class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTimer;

namespace panelora::ui {

class AddonPanel;
class DesktopSession;
class SettingsDialog;

// The main window: the add-on column, the service's status (badges, LAN address, port conflicts),
// the log, a few start-up options, the QR code, the version line, and hiding to the tray. It
// assembles its panels and reports what another part acts on as signals (the View Panels button,
// the X-Plane badge); the tool windows are not its own.
//
// Threads: everything here runs on the UI thread. What reads the service or the disk (the status
// once a second on the workers' quick lane, the address, the autostart entry) goes through the
// session's hand-over.
class ServerGUI : public QWidget {
    Q_OBJECT

  public:
    static constexpr std::size_t LOG_VIEW_LINES = 20000;
    static constexpr int LOG_INTERVAL_MS = 100;
    static constexpr int STATUS_INTERVAL_MS = 1000;

    explicit ServerGUI(DesktopSession& session);
    ~ServerGUI() override;
    ServerGUI(const ServerGUI&) = delete;
    ServerGUI& operator=(const ServerGUI&) = delete;

    // Shows the window, or with "Start minimized" hides it to the tray straight away (to the
    // task bar where there is no tray), so that it never appears.
    void show_at_start();

    void update_logs();
    void update_status();

    void copy_log();
    void toggle_debug();
    void toggle_minimized();
    void toggle_autostart();
    void minimize_to_tray();
    void restore_window();
    void on_quit();
    void open_settings();
    // The application's update check (on a worker) and the version line's two answers.
    void check_for_updates();
    void show_update_available(const std::string& new_version);
    void show_up_to_date();

    AddonPanel& addon_panel() const { return *_addon_panel; }
    // The QR code's text as last drawn (empty: none yet).
    const std::string& qr_text() const { return _qr_text; }
    SettingsDialog* settings_dialog() const { return _settings_dialog; }
    // The port the settings dialog starts from; kept here so that opening it reads no file.
    std::uint16_t stored_ws_port() const { return _stored_ws_port; }
    void remember_ws_port(std::uint16_t port) { _stored_ws_port = port; }

  Q_SIGNALS:
    // The X-Plane badge was clicked: start X-Plane (or say why not).
    void launch_requested();
    // "View Panels".
    void view_panels_requested();
    // The quit has begun: the tool windows close before the window does.
    void quitting();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    static constexpr int QR_SIZE = 150;
    QWidget* _build_middle_column();
    QWidget* _build_right_column();
    void _apply_status(const service::ServiceStatus& status);
    void _set_address(const std::string& address);
    void _draw_qr();
    void _finish_quit();
    void _on_service_failed();

    DesktopSession& _session;
    std::optional<std::string> _lan_address;
    std::string _qr_text;
    std::uint16_t _stored_ws_port = 8080;
    bool _status_pending = false;
    bool _quitting = false;
    bool _autostart_touched = false;
    // One autostart change at a time, on the workers; the last click decides.
    struct Autostart {
        std::mutex mutex;
        std::atomic<bool> wanted{false};
    };
    std::shared_ptr<Autostart> _autostart = std::make_shared<Autostart>();

    AddonPanel* _addon_panel = nullptr;
    QLabel* _xplane_badge = nullptr;
    QLabel* _clients_badge = nullptr;
    QLabel* _msfs_badge = nullptr;
    QLabel* _address = nullptr;
    QLabel* _conflict = nullptr;
    QLabel* _version = nullptr;
    QLabel* _qr = nullptr;
    QLabel* _link = nullptr;
    QPlainTextEdit* _log_view = nullptr;
    QLineEdit* _xp_folder = nullptr;
    QCheckBox* _debug = nullptr;
    QCheckBox* _start_at_login = nullptr;
    QCheckBox* _start_minimized = nullptr;
    QPushButton* _exit = nullptr;
    SettingsDialog* _settings_dialog = nullptr;
    QSystemTrayIcon* _tray_icon = nullptr;
    QObject* _version_click = nullptr;  // the version line's link while an update is offered
};

}  // namespace panelora::ui
