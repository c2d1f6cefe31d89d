#include "ui/main_window/main_window.hpp"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <exception>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/integration/autostart.hpp"
#include "core/platform/os_services.hpp"
#include "core/platform/paths.hpp"
#include "layouts/repository_export.hpp"
#include "ui/common/tooltip.hpp"
#include "ui/common/widgets.hpp"
#include "ui/common/window_icon.hpp"
#include "ui/export/export_presenter.hpp"
#include "ui/main_window/main_window_rules.hpp"
#include "ui/main_window/qr_code.hpp"
#include "ui/main_window/settings_dialog.hpp"
#include "ui/viewer/desktop_viewer.hpp"
#include "xplane/installation.hpp"

namespace panelora::ui {

namespace fs = std::filesystem;

namespace {

constexpr int WINDOW_WIDTH = 1300;
constexpr int TALL_HEIGHT = 890;
constexpr int SHORT_HEIGHT = 700;
constexpr int TOP_OFFSET = 40;
constexpr int UPDATE_CHECK_DELAY_MS = 2000;
// How long quitting lets an add-on install or update finish writing its files.
constexpr auto ADDON_FINISH_LIMIT = std::chrono::seconds(60);
constexpr int ADDON_FINISH_POLL_MS = 100;

// The firmware's product UUID where the system gives it (Windows), else the machine id file.
std::optional<std::string> read_machine_uuid(const fs::path& file) {
    if (auto uuid = core::platform::system_product_uuid()) {
        return uuid;
    }
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream content;
    content << in.rdbuf();
    return machine_uuid_from_machine_id(content.str());
}

// The QR code drawn crisp: whole pixels per module, centred on a white square with at least the
// four-module quiet zone scanners need.
QPixmap qr_pixmap(const QrMatrix& matrix, int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    const int quiet = 4;
    const int scale = std::max(1, side / (matrix.size + 2 * quiet));
    const int offset = (side - scale * matrix.size) / 2;
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (int y = 0; y < matrix.size; ++y) {
        for (int x = 0; x < matrix.size; ++x) {
            if (matrix.at(x, y)) {
                painter.drawRect(offset + x * scale, offset + y * scale, scale, scale);
            }
        }
    }
    painter.end();
    return QPixmap::fromImage(image);
}

QIcon fallback_tray_icon() {
    QPixmap square(64, 64);
    square.fill(QColor(0, 120, 212));
    return QIcon(square);
}

}  // namespace

QMessageBox* show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                          const QString& text) {
    auto* box = make_child<QMessageBox>(icon, title, text, QMessageBox::Ok, parent);
    // Texts carry names from outside (aircraft, files, servers' answers): never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

template <typename Work>
void ServerGUI::_on_worker(Work&& work) {
    _tasks.post(std::forward<Work>(work));
}

void ServerGUI::run_on_worker(std::function<void()> work) {
    _on_worker(std::move(work));
}

ServerGUI::ServerGUI(ServerGUIDeps deps)
    : _deps(std::move(deps)),
      _installation(_deps.service.components().installation()),
      _prereqs(std::make_shared<addons::PrerequisitesManager>(
          _deps.config, _deps.workers,
          std::make_shared<addons::PluginManager>(_deps.config, _deps.config.APP_DATA_DIR),
          addons::PrerequisitesDeps{
              .resolve_xplane_path = [this] { return _installation.resolve_xplane_path(); },
              .xplane_running = _deps.probes.xplane_running,
              .temp_dir = _deps.addon_temp_dir,
              .file_work = &_deps.state.addon_file_work})),
      _settings_writer(_deps.settings, _deps.workers),
      _click_maps((_deps.config.APP_DATA_DIR.empty() ? core::get_app_data_path()
                                                     : fs::path(_deps.config.APP_DATA_DIR)) /
                  CLICK_MAP_FOLDER),
      _tasks(_deps.workers) {
    if (!_deps.exit_event_loop) {
        _deps.exit_event_loop = [](int code) { QCoreApplication::exit(code); };
    }
    setWindowTitle("Panelora Server");
    setObjectName("ServerGUI");

    // One installer for the panel and the clients' commands, so that both see the same installs.
    _deps.service.components().use_prerequisites_manager(_prereqs);
    // The desktop's own texture link; the service stops and resets it when the aircraft changes.
    const auto& config = _deps.config;
    _texture_link = std::make_unique<streaming::PaneloraReceiver>(
        _deps.state, streaming::ReceiverOptions{
                         config.XPLANE_IP, config.PLUGIN_TEXTURE_PORT, _deps.probes.xplane_running,
                         config.PLUGIN_RECONNECT_SECONDS, config.PLUGIN_POLL_SECONDS});
    _deps.service.components().use_desktop_texture_link(
        {.running = [this] { return _texture_link->running(); },
         .stop = [this] { _texture_link->stop(); },
         .reset = [this] { _texture_link->reset(); }});
    view_tools = make_child<ViewTools>(
        ViewToolsDeps{.parent = *this,
                      .state = _deps.state,
                      .workers = _deps.workers,
                      .gui_queue = _gui_queue,
                      .link = *_texture_link,
                      .installation = _installation,
                      .xplane_running = _deps.probes.xplane_running,
                      .admin_machine = [this] { return is_admin_machine(); },
                      .start_process = _deps.start_process,
                      .open_desktop_viewer =
                          [this](int window_id, const std::string& name) {
                              open_desktop_viewer(window_id, name);
                          },
                      .desktop_viewer_open = [this] { return !desktop_viewers().empty(); },
                      .open_layout_editor = [this] { open_layout_editor(); },
                      .open_database_viewer = [this] { open_database_viewer(); },
                      .start_export = [this] { _export_window->start_export(); }});
    _export_window = std::make_unique<ExportWindow>(ExportWindowDeps{
        .parent = *this,
        .config = config,
        .state = _deps.state,
        .workers = _deps.workers,
        .gui_queue = _gui_queue,
        .link = *_texture_link,
        .options = desktop_export_options(
            config, [this] { return _installation.resolve_xplane_path(); }, _deps.open_url)});

    // Read once while the window is built; afterwards the window only writes settings.
    const bool tall = core::setting_on(_deps.settings, "SkunkcraftsUpdater", 1);
    _stored_ws_port = core::_get_ws_port(_deps.settings);

    resize(WINDOW_WIDTH, tall ? TALL_HEIGHT : SHORT_HEIGHT);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.left() + (area.width() - WINDOW_WIDTH) / 2, area.top() + TOP_OFFSET);
    }

    // Results of the workers are taken as soon as they arrive; the timer stays as the backstop.
    _gui_queue.set_wake([this] {
        QMetaObject::invokeMethod(
            this, [this] { check_queue(); }, Qt::QueuedConnection);
    });
    _queue_timer = make_child<QTimer>(this);
    connect(_queue_timer, &QTimer::timeout, this, [this] { check_queue(); });
    _queue_timer->start(QUEUE_INTERVAL_MS);

    apply_window_icon(*this, resource(""), true);

    auto* root = make_child<QVBoxLayout>(this);
    root->setContentsMargins(10, 10, 10, 6);
    root->setSpacing(6);
    auto* columns = make_child<QHBoxLayout>();
    columns->setSpacing(10);
    columns->addWidget(_build_left_column(), 2);
    columns->addWidget(_build_middle_column(), 5);
    columns->addWidget(_build_right_column(), 2);
    root->addLayout(columns, 1);

    lbl_version = make_child<QLabel>(qstr("v" + _deps.config.VERSION), this);
    lbl_version->setObjectName("Version");
    root->addWidget(lbl_version);
    setWindowTitle(qstr("Panelora Server v" + _deps.config.VERSION));

    // The address, the X-Plane folder, the autostart entry and the machine's identity are looked
    // up on workers; the answers come back through the queue.
    _on_worker([this] {
        std::string address;
        try {
            address = _deps.local_ip();
        } catch (...) {
            address.clear();
        }
        if (address.empty()) {
            address = ADDRESS_UNKNOWN;
        }
        _gui_queue.post([this, address] { _set_address(address); });
    });
    addon_panel->attach_folder_field(entry_xp_path);
    const fs::path entry =
        _deps.autostart_entry.empty() ? core::autostart_entry_path() : _deps.autostart_entry;
    _on_worker([this, entry] {
        const bool enabled = core::is_autostart_enabled(entry);
        _gui_queue.post([this, enabled] {
            if (_autostart_touched) {
                return;  // the user's click came first and decides
            }
            const QSignalBlocker quiet(var_autostart);
            var_autostart->setChecked(enabled);
        });
    });
    _on_worker([this] {
        auto uuid = read_machine_uuid(_deps.machine_id_file);
        _gui_queue.post([this, uuid = std::move(uuid)] {
            if (!_machine_uuid) {
                _machine_uuid = uuid;
            }
        });
    });

    // The service and its view: the service thread, then the log and status cycles.
    _service_thread = std::jthread([this] { _deps.service.run(); });
    _log_timer = make_child<QTimer>(this);
    connect(_log_timer, &QTimer::timeout, this, [this] { update_logs(); });
    _log_timer->start(LOG_INTERVAL_MS);
    _status_timer = make_child<QTimer>(this);
    connect(_status_timer, &QTimer::timeout, this, [this] { update_status(); });
    _status_timer->start(STATUS_INTERVAL_MS);
    update_logs();
    update_status();
    QTimer::singleShot(UPDATE_CHECK_DELAY_MS, this, [this] { check_for_updates(); });
}

ServerGUI::~ServerGUI() {
    _gui_queue.set_wake({});
    // The viewers and the editor give the link back while it and the queue are still there.
    for (const QPointer<DesktopViewer>& viewer : _viewers) {
        delete viewer.data();
    }
    _viewers.clear();
    delete _layout_editor.data();
    _export_window->shutdown();  // gives the link back, cuts its fetch or upload short
    addon_panel->shutdown();
    view_tools->shutdown();
    _tasks.close();
    _deps.service.request_stop();
    if (_service_thread.joinable()) {
        _service_thread.join();
    }
    _deps.service.components().use_desktop_texture_link({});
    _texture_link->stop();
    _settings_writer.flush();
}

DatabaseViewerDialog* ServerGUI::open_database_viewer() {
    if (_database_viewer.isNull()) {
        _database_viewer = make_child<DatabaseViewerDialog>(
            DatabaseViewerDeps{
                .store = [&service = _deps.service] { return service.components().db_manager(); },
                .repo_export_dir = _deps.config.deployment.REPO_EXPORT_DIR,
                .fallback_export_dir = layouts::desktop_export_folder(core::home_dir()),
                .gui_queue = _gui_queue,
                .workers = _deps.workers,
                .ask = _deps.ask_yes_no},
            this);
    }
    _database_viewer->show();
    _database_viewer->raise();
    _database_viewer->activateWindow();
    return _database_viewer;
}

LayoutEditor* ServerGUI::open_layout_editor() {
    if (_layout_editor.isNull()) {
        _layout_editor = make_child<LayoutEditor>(
            LayoutEditorDeps{
                .state = _deps.state,
                .link = *_texture_link,
                .work = ImageWork{_gui_queue, _deps.workers},
                .store = [&service = _deps.service] { return service.components().db_manager(); },
                .plugin_dir = [this] { return _installation.get_rez_plugin_dir(); },
                .resource_dir = resource(""),
                .choices = _deps.layout_editor_choices},
            this);
    } else {
        _layout_editor->show();
        _layout_editor->raise();
        _layout_editor->activateWindow();
    }
    return _layout_editor;
}

DesktopViewer* ServerGUI::open_desktop_viewer(int window_id, const std::string& name) {
    std::erase_if(_viewers, [](const QPointer<DesktopViewer>& viewer) { return viewer.isNull(); });
    auto* viewer = make_child<DesktopViewer>(
        DesktopViewerDeps{
            .state = _deps.state,
            .link = *_texture_link,
            .gui_queue = _gui_queue,
            .workers = _deps.workers,
            .click_maps = _click_maps,
            .run_on_worker = [this](std::function<void()> work) { _on_worker(std::move(work)); },
            .send_xplane_command =
                [this](const std::string& command) {
                    _on_worker([this, command] {
                        _deps.service.components().xplane().send_xplane_command(command);
                    });
                },
            .choose_command = _deps.choose_viewer_command},
        this, window_id, name);
    _viewers.emplace_back(viewer);
    return viewer;
}

std::vector<DesktopViewer*> ServerGUI::desktop_viewers() const {
    std::vector<DesktopViewer*> open;
    for (const QPointer<DesktopViewer>& viewer : _viewers) {
        if (!viewer.isNull() && viewer->running()) {
            open.push_back(viewer.data());
        }
    }
    return open;
}

void ServerGUI::show_at_start() {
    if (!var_minimized->isChecked()) {
        show();
    } else if (QSystemTrayIcon::isSystemTrayAvailable()) {
        minimize_to_tray();
    } else {
        showMinimized();
    }
}

fs::path ServerGUI::resource(const std::string& name) const {
    const fs::path dir =
        _deps.resource_dir.empty() ? core::get_resource_path("") : _deps.resource_dir;
    return name.empty() ? dir : dir / name;
}

void ServerGUI::_set_badge(QLabel* badge, const std::string& text, const std::string& background) {
    const QString wanted = qstr(text);
    if (badge->text() != wanted) {
        badge->setText(wanted);
    }
    const QString style = qstr("background-color: " + background + ";");
    if (badge->styleSheet() != style) {
        badge->setStyleSheet(style);
    }
}

void ServerGUI::_set_address(const std::string& address) {
    _lan_address = address;
    lbl_ip->setText(qstr(address_line(address)));
    _draw_qr();
}

void ServerGUI::_draw_qr() {
    const std::uint16_t listening = _deps.service.ws_port();
    const std::uint16_t port = listening != 0 ? listening : _deps.config.WS_PORT;
    const std::string payload = qr_payload(_deps.config.deployment.WEBSITE_URL, _lan_address, port);
    if (payload == _qr_text) {
        return;
    }
    _qr_text = payload;
    if (_deps.config.deployment.WEBSITE_URL.empty()) {
        lbl_link->setText(qstr(payload));
    }
    if (payload.empty()) {
        lbl_qr->clear();
        return;
    }
    const auto matrix = encode_qr(payload);
    if (!matrix) {
        lbl_qr->clear();
        core::log("Failed to load QR: the text does not fit a QR code");
        return;
    }
    lbl_qr->setPixmap(qr_pixmap(*matrix, QR_SIZE));
}

void ServerGUI::check_queue() {
    drain_gui_queue(_gui_queue, [this](GuiWord word) {
        if (word == GuiWord::restore) {
            _restore_window();
        } else {
            on_quit();
        }
    });
}

void ServerGUI::update_logs() {
    std::deque<std::string> lines = _deps.log_queue.take_all();
    if (lines.empty()) {
        return;
    }
    const std::size_t skip = incoming_to_skip(lines.size(), LOG_VIEW_LINES);
    QString batch;
    for (std::size_t i = skip; i < lines.size(); ++i) {
        if (i > skip) {
            batch += '\n';
        }
        batch += QString::fromStdString(lines[i]);
    }
    log_area->appendPlainText(batch);
    QScrollBar* bar = log_area->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ServerGUI::update_status() {
    if (_status_pending) {
        return;  // the last probe has not answered yet; never pile them up
    }
    _status_pending = true;
    _on_worker([this] {
        StatusSnapshot status;
        status.xplane_running = _deps.probes.xplane_running && _deps.probes.xplane_running();
        status.subscriptions_active =
            _deps.service.components().subscription_manager().subscriptions_active();
        status.msfs_running = _deps.probes.msfs_running && _deps.probes.msfs_running();
        status.conflicts = _deps.state.PORT_CONFLICTS();
        status.clients = _deps.state.client_count();
        _gui_queue.post([this, status = std::move(status)] {
            _status_pending = false;
            _apply_status(status);
        });
    });
}

void ServerGUI::_apply_status(const StatusSnapshot& status) {
    const Badge xplane = xplane_badge(status.xplane_running, status.subscriptions_active);
    _set_badge(lbl_xplane, xplane.text, xplane.background);
    if (const auto warning = conflict_text(status.conflicts)) {
        lbl_conflict->setText(qstr(*warning));
        lbl_conflict->show();
    } else if (lbl_conflict->isVisibleTo(this)) {
        lbl_conflict->hide();
    }
    const Badge msfs = msfs_badge(current_platform(), status.msfs_running);
    _set_badge(lbl_msfs, msfs.text, msfs.background);
    _set_badge(lbl_clients, clients_text(status.clients), "#1f6aa5");
    addon_panel->set_plugin_panel_state(!status.xplane_running);
    _draw_qr();  // the port is known once the service listens
}

void ServerGUI::copy_log() {
    QGuiApplication::clipboard()->setText(log_area->toPlainText());
    show_message(this, QMessageBox::Information, "Copied", "Log copied to clipboard!");
}

void ServerGUI::toggle_debug() {
    const bool on = var_debug->isChecked();
    _deps.state.DEBUG_MODE = on;
    _settings_writer.set("DebugMode", on ? 1 : 0);
    core::log("Debug Mode: ", on ? "On" : "Off");
}

void ServerGUI::toggle_minimized() {
    _settings_writer.set("StartMinimized", var_minimized->isChecked() ? 1 : 0);
}

void ServerGUI::toggle_autostart() {
    _autostart_touched = true;
    _autostart_wanted = var_autostart->isChecked();
    const fs::path entry =
        _deps.autostart_entry.empty() ? core::autostart_entry_path() : _deps.autostart_entry;
    // Workers may take two clicks' tasks in either order: each applies the latest wish, one at
    // a time, so the last click decides.
    _on_worker([this, entry] {
        const std::lock_guard applying(_autostart_mutex);
        core::set_autostart(_autostart_wanted.load(), entry);
    });
}

void ServerGUI::minimize_to_tray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a tray to come back from, the window goes to the task bar.
        showMinimized();
        return;
    }
    if (_tray_icon == nullptr) {
        const fs::path png = resource("icon.png");
        std::error_code error;
        QIcon icon = fs::exists(png, error) ? QIcon(qstr(png.string())) : QIcon();
        if (icon.isNull()) {
            icon = fallback_tray_icon();
        }
        _tray_icon = make_child<QSystemTrayIcon>(icon, this);
        _tray_icon->setObjectName("panelora_server");
        _tray_icon->setToolTip("Panelora Server");
        auto* menu = make_child<QMenu>(this);
        QAction* restore = menu->addAction("Restore");
        QFont bold = restore->font();
        bold.setBold(true);
        restore->setFont(bold);
        connect(restore, &QAction::triggered, this, [this] {
            _tray_icon->hide();
            _gui_queue.post(GuiWord::restore);
        });
        QAction* quit = menu->addAction("Quit");
        connect(quit, &QAction::triggered, this, [this] {
            _tray_icon->hide();
            _gui_queue.post(GuiWord::quit);
        });
        _tray_icon->setContextMenu(menu);
        connect(
            _tray_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    _tray_icon->hide();
                    _gui_queue.post(GuiWord::restore);
                }
            });
    }
    hide();
    _tray_icon->show();
}

void ServerGUI::_restore_window() {
    core::log("Restoring window...");
    if (_tray_icon != nullptr) {
        _tray_icon->hide();
    }
    showNormal();
    raise();
    activateWindow();
}

void ServerGUI::closeEvent(QCloseEvent* event) {
    if (_quitting) {
        event->accept();
        return;
    }
    // Closing hides the window; only "Exit Application" and the tray's "Quit" end the program.
    event->ignore();
    minimize_to_tray();
}

void ServerGUI::on_quit() {
    if (_quitting) {
        return;
    }
    _quitting = true;
    btn_exit->setEnabled(false);
    if (!_deps.state.addon_file_work.busy()) {
        _finish_quit();
        return;
    }
    // An add-on being written is let finish, so that no add-on folder is left half-written; the
    // UI keeps running meanwhile, and the wait has an end.
    core::log("Finishing the add-on install...");
    const auto deadline = std::chrono::steady_clock::now() + ADDON_FINISH_LIMIT;
    auto* poll = make_child<QTimer>(this);
    connect(poll, &QTimer::timeout, this, [this, poll, deadline] {
        if (_deps.state.addon_file_work.busy() && std::chrono::steady_clock::now() < deadline) {
            return;
        }
        poll->stop();
        _finish_quit();
    });
    poll->start(ADDON_FINISH_POLL_MS);
}

void ServerGUI::_finish_quit() {
    _deps.state.SERVER_RUNNING = false;
    _deps.service.request_stop();
    if (_tray_icon != nullptr) {
        _tray_icon->hide();
    }
    if (_settings_dialog != nullptr) {
        _settings_dialog->close();
    }
    close();
    _deps.exit_event_loop(0);
}

void ServerGUI::open_settings() {
    if (_settings_dialog != nullptr && _settings_dialog->isVisible()) {
        _settings_dialog->raise();
        _settings_dialog->activateWindow();
        return;
    }
    if (_settings_dialog == nullptr) {
        _settings_dialog = make_child<SettingsDialog>(*this);
    }
    _settings_dialog->open_over_main_window();
}

bool ServerGUI::is_admin_machine() {
    if (admin_machine) {
        return *admin_machine;
    }
    try {
        if (!_machine_uuid) {
            _machine_uuid = read_machine_uuid(_deps.machine_id_file);
        }
        admin_machine = is_admin_uuid(_machine_uuid, _deps.config.deployment.AdminMachineId);
        core::debug("[Security] UUID Check: ", _machine_uuid.value_or("None"),
                    " -> Admin: ", *admin_machine ? "True" : "False");
    } catch (...) {
        admin_machine = false;
    }
    return *admin_machine;
}

}  // namespace panelora::ui
