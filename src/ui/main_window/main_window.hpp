#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/formats/json.hpp"
#include "core/net/network_probes.hpp"
#include "core/platform/process_probes.hpp"
#include "core/runtime/config.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/settings_store.hpp"
#include "core/runtime/settings_writer.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "service/server/server.hpp"
#include "streaming/receiver.hpp"
#include "ui/addons/addon_panel.hpp"
#include "ui/common/gui_queue.hpp"
#include "ui/database_viewer/database_viewer.hpp"
#include "ui/layout_editor/layout_editor.hpp"
#include "ui/view_panels/view_panels_menu.hpp"
#include "ui/viewer/viewer_rules.hpp"
#include "xplane/installation.hpp"

class QCheckBox;
class QCloseEvent;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTimer;

namespace panelora::ui {

class DesktopViewer;
class ExportWindow;
class SettingsDialog;

// What the main window works with. The references outlive the window.
struct ServerGUIDeps {
    const core::Config& config;
    core::State& state;
    core::SettingsStore& settings;
    core::WorkerPool& workers;
    core::LogQueue& log_queue;
    // Not yet started: the window runs it on a thread of its own.
    service::Service& service;
    // Whether the simulators run; tests stand in for the machine.
    core::SimulatorProbes probes = {};
    // The LAN address; asked on a worker thread.
    std::function<std::string()> local_ip = [] { return core::get_local_ip(); };
    std::filesystem::path autostart_entry = {};  // empty: the user's XDG autostart entry
    std::filesystem::path machine_id_file = "/etc/machine-id";
    std::filesystem::path resource_dir = {};  // empty: "resources" beside the executable
    // Ends the event loop with an exit code (tests end their own loop).
    std::function<void(int)> exit_event_loop = {};
    // How the add-on panel asks and opens; empty: its dialogs and the default browser.
    std::function<bool(QWidget* parent)> confirm_install = {};
    std::function<QString(QWidget* parent, const QString& start)> choose_folder = {};
    std::function<void(const std::string& url)> open_url = {};
    // Installed add-ons are written here (empty: the system's temporary folder).
    std::filesystem::path addon_temp_dir = {};
    // How X-Plane is started from its badge; empty: a process of its own.
    std::function<bool(const std::filesystem::path& program, const std::filesystem::path& folder,
                       std::string& error)>
        start_process = {};
    // The desktop viewers' learn-mode command choice; empty: the command search dialog.
    std::function<std::optional<std::string>(QWidget* parent)> choose_viewer_command = {};
    // The database viewer's yes/no questions; empty: question boxes.
    AskYesNo ask_yes_no = {};
    // The layout editor's questions and choices; empty ones: its dialogs.
    LayoutEditorChoices layout_editor_choices = {};
};

// The latest view of the service, taken on a worker thread once a second.
struct StatusSnapshot {
    bool xplane_running = false;
    bool subscriptions_active = false;
    bool msfs_running = false;
    core::PortConflicts conflicts;
    std::size_t clients = 0;
};

// The main window: the service's status, its LAN address, the log, a few start-up options, and
// hiding to the tray.
//
// Threads: everything here runs on the UI thread. Worker tasks (address, status snapshot, file
// look-ups, settings writes) belong to `_tasks`, which is closed before anything they reach goes
// away, and hand their results back through `gui_queue`. The service runs on `_service_thread`
// and is reached only through its thread-safe accessors and the state.
class ServerGUI : public QWidget {
  public:
    static constexpr std::size_t LOG_VIEW_LINES = 20000;
    static constexpr int QUEUE_INTERVAL_MS = 50;
    static constexpr int LOG_INTERVAL_MS = 100;
    static constexpr int STATUS_INTERVAL_MS = 1000;

    explicit ServerGUI(ServerGUIDeps deps);
    // Stops the service and waits for its thread and the window's worker tasks.
    ~ServerGUI() override;
    ServerGUI(const ServerGUI&) = delete;
    ServerGUI& operator=(const ServerGUI&) = delete;

    GuiQueue& gui_queue() { return _gui_queue; }
    // Shows the window, or with "Start minimized" hides it to the tray straight away (to the
    // task bar where there is no tray), so that it never appears.
    void show_at_start();

    void check_queue();
    void update_logs();
    void update_status();

    void copy_log();
    void toggle_debug();
    void toggle_minimized();
    void toggle_autostart();
    void minimize_to_tray();
    void _restore_window();
    void on_quit();
    void open_settings();
    bool is_admin_machine();
    // The application's update check (on a worker) and the version line's two answers.
    void check_for_updates();
    void show_update_available(const std::string& new_version);
    void show_up_to_date();

    // The widgets other windows and the tests look at.
    QLabel* lbl_xplane = nullptr;
    QLabel* lbl_clients = nullptr;
    QLabel* lbl_msfs = nullptr;
    QLabel* lbl_ip = nullptr;
    QLabel* lbl_conflict = nullptr;
    QLabel* lbl_version = nullptr;
    QLabel* lbl_qr = nullptr;
    QLabel* lbl_link = nullptr;
    QPlainTextEdit* log_area = nullptr;
    QLineEdit* entry_xp_path = nullptr;
    QCheckBox* var_debug = nullptr;
    QCheckBox* var_autostart = nullptr;
    QCheckBox* var_minimized = nullptr;
    QPushButton* btn_copy = nullptr;
    QPushButton* btn_tray = nullptr;
    QPushButton* btn_settings = nullptr;
    QPushButton* btn_exit = nullptr;
    AddonPanel* addon_panel = nullptr;
    ViewTools* view_tools = nullptr;  // the X-Plane badge's launch and the View Panels menu

    // The QR code's text as last drawn (empty: none yet).
    const std::string& qr_text() const { return _qr_text; }
    SettingsDialog* settings_dialog() const { return _settings_dialog; }
    // The tray icon, when the desktop offers a tray and the window was hidden to it.
    QSystemTrayIcon* tray_icon() const { return _tray_icon; }
    std::filesystem::path resource(const std::string& name) const;
    core::SettingsWriter& settings_writer() { return _settings_writer; }
    // The desktop's texture link: the one the desktop windows use, beside the service's own.
    streaming::PaneloraReceiver& panelora_receiver() { return *_texture_link; }
    const core::Config& config() const { return _deps.config; }
    const core::SettingsStore& settings_store() const { return _deps.settings; }
    // A desktop viewer of one of the plugin's windows, a child of this window; the open ones.
    DesktopViewer* open_desktop_viewer(int window_id, const std::string& name);
    std::vector<DesktopViewer*> desktop_viewers() const;
    // The aircraft export ("Export Aircraft" in the View Panels menu).
    ExportWindow* export_window() const { return _export_window.get(); }
    const ClickMaps& click_maps() const { return _click_maps; }
    // The layout database viewer (one at a time: an open one comes to the front); the open one.
    DatabaseViewerDialog* open_database_viewer();
    DatabaseViewerDialog* database_viewer() const { return _database_viewer; }
    // The visual layout editor (one at a time: an open one comes to the front); the open one.
    LayoutEditor* open_layout_editor();
    LayoutEditor* layout_editor() const { return _layout_editor; }
    // Runs blocking work on a worker thread owned by the window; it must not touch widgets.
    void run_on_worker(std::function<void()> work);
    // The port the settings dialog starts from; kept here so that opening it reads no file.
    std::uint16_t stored_ws_port() const { return _stored_ws_port; }
    void remember_ws_port(std::uint16_t port) { _stored_ws_port = port; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    static constexpr int QR_SIZE = 150;
    QWidget* _build_left_column();
    QWidget* _build_middle_column();
    QWidget* _build_right_column();
    void _set_badge(QLabel* badge, const std::string& text, const std::string& background);
    void _apply_status(const StatusSnapshot& status);
    void _set_address(const std::string& address);
    void _draw_qr();
    void _finish_quit();
    // Runs `work` on a worker thread of the window.
    template <typename Work>
    void _on_worker(Work&& work);

    ServerGUIDeps _deps;
    const xplane::XplaneInstallation& _installation;
    GuiQueue _gui_queue;
    // The main window's installer, shared with the service.
    std::shared_ptr<addons::PrerequisitesManager> _prereqs;
    core::SettingsWriter _settings_writer;
    std::optional<bool> admin_machine;
    std::optional<std::string> _machine_uuid;
    std::optional<std::string> _lan_address;
    std::string _qr_text;
    std::uint16_t _stored_ws_port = 8080;
    bool _status_pending = false;
    bool _quitting = false;
    bool _autostart_touched = false;
    std::atomic<bool> _autostart_wanted{false};
    std::mutex _autostart_mutex;  // one autostart change at a time, on the workers

    QLabel* _qr_heading = nullptr;
    SettingsDialog* _settings_dialog = nullptr;
    QSystemTrayIcon* _tray_icon = nullptr;
    QObject* _version_click = nullptr;  // the version line's link while an update is offered
    QTimer* _queue_timer = nullptr;
    QTimer* _log_timer = nullptr;
    QTimer* _status_timer = nullptr;

    std::unique_ptr<streaming::PaneloraReceiver> _texture_link;
    ClickMaps _click_maps;  // every viewer's learned spots
    std::vector<QPointer<DesktopViewer>> _viewers;
    std::unique_ptr<ExportWindow> _export_window;
    QPointer<DatabaseViewerDialog> _database_viewer;
    QPointer<LayoutEditor> _layout_editor;
    std::jthread _service_thread;
    // Last: closed first, before anything its tasks reach goes away.
    core::TaskGroup _tasks;
};

}  // namespace panelora::ui
