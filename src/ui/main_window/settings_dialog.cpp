#include "ui/main_window/settings_dialog.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "core/runtime/logger.hpp"
#include "ui/common/tooltip.hpp"
#include "ui/common/widgets.hpp"
#include "ui/common/window_icon.hpp"
#include "ui/main_window/desktop_session.hpp"
#include "ui/main_window/main_window.hpp"
#include "ui/main_window/main_window_rules.hpp"

#if defined(_WIN32)
#include "core/integration/firewall.hpp"
#endif

namespace panelora::ui {

SettingsDialog::SettingsDialog(DesktopSession& session, ServerGUI& main_window)
    : QDialog(&main_window), _session(session), _main(main_window) {
    setObjectName("SettingsDialog");
    setWindowTitle("Server Settings");
    setModal(true);
    apply_window_icon(*this, _session.resource(""));

    auto* layout = make_child<QVBoxLayout>(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(14);

    auto* heading = make_child<QLabel>("Server Settings", this);
    set_role(*heading, "PanelTitle");
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);

    // The fields sit on a panel, as the main window's columns do.
    auto* panel = make_child<QFrame>(this);
    set_role(*panel, "Panel");
    auto* fields = make_child<QVBoxLayout>(panel);
    fields->setContentsMargins(16, 14, 16, 14);
    fields->setSpacing(12);
    auto* port_row = make_child<QHBoxLayout>();
    port_row->setSpacing(10);
    port_row->addWidget(make_child<QLabel>("WebSocket Port:", panel));
    _port = make_child<QLineEdit>(panel);
    _port->setObjectName("WebSocketPort");
    _port->setFixedWidth(80);
    port_row->addWidget(_port);
    port_row->addStretch(1);
    fields->addLayout(port_row);

    auto* note = make_child<QLabel>(
        QString::fromUtf8("⚠ Port change requires a server restart to take effect."), panel);
    set_role(*note, "Note");
    note->setWordWrap(true);
    fields->addWidget(note);

    if (current_platform() == DesktopPlatform::windows) {
        _firewall = make_child<QCheckBox>("Verify Firewall at startup", panel);
        _firewall->setObjectName("VerifyFirewall");
        attach_tooltip(*_firewall, "Check and auto-configure Windows Firewall rules at startup");
        fields->addWidget(_firewall);
    }
    layout->addWidget(panel);
    layout->addSpacing(6);

    auto* buttons = make_child<QHBoxLayout>();
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* save = make_button(this, "SaveButton", "Save", "Confirm");
    save->setDefault(true);
    save->setMinimumWidth(100);
    connect(save, &QPushButton::clicked, this, [this] { save_settings(); });
    auto* cancel = make_button(this, "CancelButton", "Cancel", "Secondary");
    cancel->setMinimumWidth(100);
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // As high as its fields (one more on Windows): no empty band above the buttons.
    setFixedSize(WIDTH, sizeHint().height());
}

void SettingsDialog::open_over_main_window() {
    _port->setText(QString::number(_main.stored_ws_port()));
    if (_firewall != nullptr) {
        _firewall->setChecked(core::setting_on(_session.settings(), "VerifyFirewall", 1));
    }
    const QRect main = _main.frameGeometry();
    move(main.left() + (main.width() - width()) / 2, main.top() + (main.height() - height()) / 2);
    open();
    _port->setFocus();
    _port->selectAll();
}

void SettingsDialog::save_settings() {
    const auto port = parse_port(_port->text().toStdString());
    if (!port) {
        show_message(this, QMessageBox::Critical, "Invalid Port",
                     "Port must be a number between 1 and 65535.");
        return;
    }
    const std::uint16_t old_port = _main.stored_ws_port();
    _session.settings_writer().set("WSPort", *port);
    _main.remember_ws_port(*port);
    const bool verify_firewall = _firewall != nullptr && _firewall->isChecked();
    if (_firewall != nullptr) {
        _session.settings_writer().set("VerifyFirewall", verify_firewall ? 1 : 0);
    }
    accept();
    if (*port != old_port) {
        show_message(&_main, QMessageBox::Information, "Restart Required",
                     QString("WebSocket port changed from %1 to %2.\n\n"
                             "Please restart the server for the change to take effect.")
                         .arg(old_port)
                         .arg(*port));
    }
#if defined(_WIN32)
    if (verify_firewall) {
        // The firewall commands take seconds; the values they read are stored first.
        const std::uint16_t new_port = *port;
        _session.handover().run([&writer = _session.settings_writer(), &config = _session.config(),
                                 &settings = _session.settings(), old_port, new_port] {
            writer.flush();
            if (new_port != old_port) {
                core::log("[Firewall] Port changed (", old_port, " \u2192 ", new_port,
                          "), recreating firewall rules...");
                // The script opens the port the next start will use.
                core::Config next_start = config;
                next_start.WS_PORT = new_port;
                core::setup_firewall_rules(next_start, settings);
            } else {
                core::check_firewall_status(config, settings);
            }
        });
    }
#endif
}

}  // namespace panelora::ui
