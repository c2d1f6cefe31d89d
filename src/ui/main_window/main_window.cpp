#include "ui/main_window/main_window.hpp"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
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
#include <utility>

#include "core/integration/autostart.hpp"
#include "core/net/network_probes.hpp"
#include "ui/addons/addon_panel.hpp"
#include "ui/common/widgets.hpp"
#include "ui/common/window_icon.hpp"
#include "ui/main_window/desktop_session.hpp"
#include "ui/main_window/main_window_rules.hpp"
#include "ui/main_window/qr_code.hpp"
#include "ui/main_window/settings_dialog.hpp"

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

fs::path autostart_entry(const DesktopSession& session) {
    return session.options().autostart_entry.empty() ? core::autostart_entry_path()
                                                     : session.options().autostart_entry;
}

}  // namespace

ServerGUI::ServerGUI(DesktopSession& session) : QWidget(nullptr), _session(session) {
    setObjectName("ServerGUI");
    setWindowTitle("Panelora Server");
    const core::Config& config = session.config();
    // Read once while the window is built; afterwards the window only writes settings.
    const bool tall = core::setting_on(session.settings(), "SkunkcraftsUpdater", 1);
    _stored_ws_port = core::_get_ws_port(session.settings());
    resize(WINDOW_WIDTH, tall ? TALL_HEIGHT : SHORT_HEIGHT);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.left() + (area.width() - WINDOW_WIDTH) / 2, area.top() + TOP_OFFSET);
    }
    apply_window_icon(*this, session.resource(""), true);

    auto* root = make_child<QVBoxLayout>(this);
    root->setContentsMargins(10, 10, 10, 6);
    root->setSpacing(6);
    auto* columns = make_child<QHBoxLayout>();
    columns->setSpacing(10);
    _addon_panel = make_child<AddonPanel>(session, this);
    connect(_addon_panel, &AddonPanel::view_panels_requested, this,
            &ServerGUI::view_panels_requested);
    connect(_addon_panel, &AddonPanel::update_available, this, [this] {
        if (!isVisible()) {
            restore_window();  // an update waits: the window comes back from the tray for it
        }
    });
    columns->addWidget(_addon_panel, 2);
    columns->addWidget(_build_middle_column(), 5);
    columns->addWidget(_build_right_column(), 2);
    root->addLayout(columns, 1);

    _version = make_child<QLabel>(qstr("v" + config.VERSION), this);
    _version->setObjectName("Version");
    set_role(*_version, "Version");
    root->addWidget(_version);
    setWindowTitle(qstr("Panelora Server v" + config.VERSION));
    _addon_panel->attach_folder_field(_xp_folder);

    connect(&session, &DesktopSession::restore_requested, this, [this] { restore_window(); });
    connect(&session, &DesktopSession::quit_requested, this, [this] { on_quit(); });
    connect(&session, &DesktopSession::service_failed, this, [this] { _on_service_failed(); });

    // The address and the autostart entry are looked up on workers.
    Handover& handover = session.handover();
    handover.run(
        this,
        [local_ip = session.options().local_ip] {
            std::string address;
            try {
                address = local_ip ? local_ip() : core::get_local_ip();
            } catch (...) {
                address.clear();
            }
            return address.empty() ? std::string(ADDRESS_UNKNOWN) : address;
        },
        [this](const std::string& address) { _set_address(address); });
    handover.run(
        this, [entry = autostart_entry(session)] { return core::is_autostart_enabled(entry); },
        [this](bool enabled) {
            if (_autostart_touched) {
                return;  // the user's click came first and decides
            }
            const QSignalBlocker quiet(_start_at_login);
            _start_at_login->setChecked(enabled);
        });

    auto* log_timer = make_child<QTimer>(this);
    connect(log_timer, &QTimer::timeout, this, [this] { update_logs(); });
    log_timer->start(LOG_INTERVAL_MS);
    auto* status_timer = make_child<QTimer>(this);
    connect(status_timer, &QTimer::timeout, this, [this] { update_status(); });
    status_timer->start(STATUS_INTERVAL_MS);
    update_logs();
    update_status();
    QTimer::singleShot(UPDATE_CHECK_DELAY_MS, this, [this] { check_for_updates(); });
}

ServerGUI::~ServerGUI() = default;

void ServerGUI::show_at_start() {
    if (!_start_minimized->isChecked()) {
        show();
    } else if (QSystemTrayIcon::isSystemTrayAvailable()) {
        minimize_to_tray();
    } else {
        showMinimized();
    }
}

void ServerGUI::_set_address(const std::string& address) {
    _lan_address = address;
    _address->setText(qstr(address_line(address)));
    _draw_qr();
}

void ServerGUI::_draw_qr() {
    const std::uint16_t listening = _session.port().ws_port();
    const std::uint16_t port = listening != 0 ? listening : _session.config().WS_PORT;
    const std::string& website = _session.config().deployment.WEBSITE_URL;
    const std::string payload = qr_payload(website, _lan_address, port);
    if (payload == _qr_text) {
        return;
    }
    _qr_text = payload;
    if (website.empty()) {
        _link->setText(qstr(payload));
    }
    if (payload.empty()) {
        _qr->clear();
        return;
    }
    const auto matrix = encode_qr(payload);
    if (!matrix) {
        _qr->clear();
        core::log("Failed to load QR: the text does not fit a QR code");
        return;
    }
    _qr->setPixmap(qr_pixmap(*matrix, QR_SIZE));
}

void ServerGUI::update_logs() {
    std::deque<std::string> lines = _session.log_queue().take_all();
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
    _log_view->appendPlainText(batch);
    QScrollBar* bar = _log_view->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ServerGUI::update_status() {
    if (_status_pending) {
        return;  // the last probe has not answered yet; never pile them up
    }
    // The process probes take a moment: on the quick lane, which no install or scan can fill,
    // so that the badges and the add-on column follow X-Plane within the second.
    _status_pending = _session.handover().run(
        this, [&port = _session.port()] { return port.status(); },
        [this](const service::ServiceStatus& status) {
            _status_pending = false;
            _apply_status(status);
        },
        core::Lane::quick);
}

void ServerGUI::_apply_status(const service::ServiceStatus& status) {
    const Badge xplane = xplane_badge(status.xplane_running, status.subscriptions_active);
    set_label(*_xplane_badge, xplane.text, qstr("background-color: " + xplane.background + ";"));
    if (const auto warning = conflict_text(status.conflicts)) {
        _conflict->setText(qstr(*warning));
        _conflict->show();
    } else if (_conflict->isVisibleTo(this)) {
        _conflict->hide();
    }
    const Badge msfs = msfs_badge(current_platform(), status.msfs_running);
    set_label(*_msfs_badge, msfs.text, qstr("background-color: " + msfs.background + ";"));
    set_label(*_clients_badge, clients_text(status.clients), _clients_badge->styleSheet());
    _addon_panel->set_plugin_panel_state(!status.xplane_running);
    _draw_qr();  // the port is known once the service listens
}

void ServerGUI::_on_service_failed() {
    show_message(this, QMessageBox::Critical, "Panelora Server Error",
                 "The server could not start: a port it needs could not be opened (see "
                 "\"Server Logs\"). The tablets cannot connect until it is freed and the server "
                 "is started again.");
}

void ServerGUI::copy_log() {
    QGuiApplication::clipboard()->setText(_log_view->toPlainText());
    show_message(this, QMessageBox::Information, "Copied", "Log copied to clipboard!");
}

void ServerGUI::toggle_debug() {
    const bool on = _debug->isChecked();
    _session.state().DEBUG_MODE = on;
    _session.settings_writer().set("DebugMode", on ? 1 : 0);
    core::log("Debug Mode: ", on ? "On" : "Off");
}

void ServerGUI::toggle_minimized() {
    _session.settings_writer().set("StartMinimized", _start_minimized->isChecked() ? 1 : 0);
}

void ServerGUI::toggle_autostart() {
    _autostart_touched = true;
    _autostart->wanted = _start_at_login->isChecked();
    // Workers may take two clicks' tasks in either order: each applies the latest wish, one at
    // a time, so the last click decides.
    _session.handover().run([autostart = _autostart, entry = autostart_entry(_session)] {
        const std::lock_guard applying(autostart->mutex);
        core::set_autostart(autostart->wanted.load(), entry);
    });
}

void ServerGUI::minimize_to_tray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a tray to come back from, the window goes to the task bar.
        showMinimized();
        return;
    }
    if (_tray_icon == nullptr) {
        const fs::path png = _session.resource("icon.png");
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
        // The tray's requests go through the queue, as a second start's does.
        const auto from_tray = [this, &queue = _session.gui_queue()](GuiWord word) {
            _tray_icon->hide();
            queue.post(word);
        };
        connect(restore, &QAction::triggered, this, [from_tray] { from_tray(GuiWord::restore); });
        QAction* quit = menu->addAction("Quit");
        connect(quit, &QAction::triggered, this, [from_tray] { from_tray(GuiWord::quit); });
        _tray_icon->setContextMenu(menu);
        connect(
            _tray_icon, &QSystemTrayIcon::activated, this,
            [from_tray](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    from_tray(GuiWord::restore);
                }
            });
    }
    hide();
    _tray_icon->show();
}

void ServerGUI::restore_window() {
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
    _exit->setEnabled(false);
    if (!_session.state().addon_file_work.busy()) {
        _finish_quit();
        return;
    }
    // An add-on being written is let finish, so that no add-on folder is left half-written; the
    // UI keeps running meanwhile, and the wait has an end.
    core::log("Finishing the add-on install...");
    const auto deadline = std::chrono::steady_clock::now() + ADDON_FINISH_LIMIT;
    auto* poll = make_child<QTimer>(this);
    connect(poll, &QTimer::timeout, this, [this, poll, deadline] {
        if (_session.state().addon_file_work.busy() &&
            std::chrono::steady_clock::now() < deadline) {
            return;
        }
        poll->stop();
        _finish_quit();
    });
    poll->start(ADDON_FINISH_POLL_MS);
}

void ServerGUI::_finish_quit() {
    Q_EMIT quitting();
    _session.state().SERVER_RUNNING = false;
    _session.port().request_stop();
    if (_tray_icon != nullptr) {
        _tray_icon->hide();
    }
    if (_settings_dialog != nullptr) {
        _settings_dialog->close();
    }
    close();
    const auto& exit_loop = _session.options().exit_event_loop;
    if (exit_loop) {
        exit_loop(0);
    } else {
        QCoreApplication::exit(0);
    }
}

void ServerGUI::open_settings() {
    if (_settings_dialog != nullptr && _settings_dialog->isVisible()) {
        _settings_dialog->raise();
        _settings_dialog->activateWindow();
        return;
    }
    if (_settings_dialog == nullptr) {
        _settings_dialog = make_child<SettingsDialog>(_session, *this);
    }
    _settings_dialog->open_over_main_window();
}

}  // namespace panelora::ui
