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
#include "ui/main_window/main_window.hpp"
#include "ui/main_window/main_window_rules.hpp"

#if defined(_WIN32)
#include "core/integration/firewall.hpp"
#endif

namespace panelora::ui {

SettingsDialog::SettingsDialog(ServerGUI& main_window) : QDialog(&main_window), _main(main_window) {
    setObjectName("SettingsDialog");
    setWindowTitle("Server Settings");
    setFixedSize(WIDTH, HEIGHT);
    setModal(true);
    apply_window_icon(*this, _main.resource(""));

    auto* layout = make_child<QVBoxLayout>(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(14);

    auto* heading = make_child<QLabel>("Server Settings", this);
    heading->setObjectName("PanelTitle");
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);

    // The fields sit on a panel, as the main window's columns do.
    auto* panel = make_child<QFrame>(this);
    panel->setObjectName("Panel");
    auto* fields = make_child<QVBoxLayout>(panel);
    fields->setContentsMargins(16, 14, 16, 14);
    fields->setSpacing(12);
    auto* port_row = make_child<QHBoxLayout>();
    port_row->setSpacing(10);
    port_row->addWidget(make_child<QLabel>("WebSocket Port:", panel));
    entry_port = make_child<QLineEdit>(panel);
    entry_port->setFixedWidth(80);
    port_row->addWidget(entry_port);
    port_row->addStretch(1);
    fields->addLayout(port_row);

    auto* note = make_child<QLabel>(
        QString::fromUtf8("⚠ Port change requires a server restart to take effect."), panel);
    note->setObjectName("Note");
    note->setWordWrap(true);
    fields->addWidget(note);

    if (current_platform() == DesktopPlatform::windows) {
        var_firewall = make_child<QCheckBox>("Verify Firewall at startup", panel);
        attach_tooltip(*var_firewall, "Check and auto-configure Windows Firewall rules at startup");
        fields->addWidget(var_firewall);
    }
    layout->addWidget(panel);
    layout->addStretch(1);

    auto* buttons = make_child<QHBoxLayout>();
    buttons->setSpacing(10);
    buttons->addStretch(1);
    btn_save = make_child<QPushButton>("Save", this);
    btn_save->setObjectName("Confirm");
    btn_save->setDefault(true);
    btn_save->setMinimumWidth(100);
    connect(btn_save, &QPushButton::clicked, this, [this] { save_settings(); });
    btn_cancel = make_child<QPushButton>("Cancel", this);
    btn_cancel->setObjectName("Secondary");
    btn_cancel->setMinimumWidth(100);
    connect(btn_cancel, &QPushButton::clicked, this, [this] { reject(); });
    buttons->addWidget(btn_save);
    buttons->addWidget(btn_cancel);
    buttons->addStretch(1);
    layout->addLayout(buttons);
}

void SettingsDialog::open_over_main_window() {
    entry_port->setText(QString::number(_main.stored_ws_port()));
    if (var_firewall != nullptr) {
        var_firewall->setChecked(core::setting_on(_main.settings_store(), "VerifyFirewall", 1));
    }
    const QRect main = _main.frameGeometry();
    move(main.left() + (main.width() - WIDTH) / 2, main.top() + (main.height() - HEIGHT) / 2);
    open();
    entry_port->setFocus();
    entry_port->selectAll();
}

void SettingsDialog::save_settings() {
    const auto port = parse_port(entry_port->text().toStdString());
    if (!port) {
        show_message(this, QMessageBox::Critical, "Invalid Port",
                     "Port must be a number between 1 and 65535.");
        return;
    }
    const std::uint16_t old_port = _main.stored_ws_port();
    _main.settings_writer().set("WSPort", *port);
    _main.remember_ws_port(*port);
    const bool verify_firewall = var_firewall != nullptr && var_firewall->isChecked();
    if (var_firewall != nullptr) {
        _main.settings_writer().set("VerifyFirewall", verify_firewall ? 1 : 0);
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
        ServerGUI& main = _main;
        _main.run_on_worker([&main, old_port, new_port] {
            main.settings_writer().flush();
            if (new_port != old_port) {
                core::log("[Firewall] Port changed (", old_port, " \u2192 ", new_port,
                          "), recreating firewall rules...");
                // The script opens the port the next start will use.
                core::Config next_start = main.config();
                next_start.WS_PORT = new_port;
                core::setup_firewall_rules(next_start, main.settings_store());
            } else {
                core::check_firewall_status(main.config(), main.settings_store());
            }
        });
    }
#endif
}

}  // namespace panelora::ui
