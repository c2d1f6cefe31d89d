// The main window's three columns as they are built; what they do is in server_gui.cpp.
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/tooltip.hpp"
#include "ui/common/widgets.hpp"
#include "ui/main_window/main_window.hpp"  // IWYU pragma: associated
#include "ui/main_window/main_window_rules.hpp"

namespace panelora::ui {

namespace {

QLabel* make_badge(QWidget* parent, const Badge& badge) {
    auto* label = make_child<QLabel>(qstr(badge.text), parent);
    label->setObjectName("Badge");
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(qstr("background-color: " + badge.background + ";"));
    return label;
}

QFrame* make_panel(QWidget* parent) {
    auto* panel = make_child<QFrame>(parent);
    panel->setObjectName("Panel");
    return panel;
}

}  // namespace

QWidget* ServerGUI::_build_left_column() {
    AddonPanelDeps deps{
        .config = _deps.config,
        .settings = _deps.settings,
        .settings_writer = _settings_writer,
        .gui_queue = _gui_queue,
        .workers = _deps.workers,
        .prereqs = _prereqs,
        .resolve_xplane_path = [this] { return _installation.resolve_xplane_path(); },
        .xplane_running = _deps.probes.xplane_running,
        .msfs_running = _deps.probes.msfs_running,
        .window_hidden = [this] { return !isVisible(); },
        .restore_window = [this] { _restore_window(); },
        .confirm_install = _deps.confirm_install,
        .choose_folder = _deps.choose_folder,
        .open_url = _deps.open_url,
        .open_view_menu = [this] { view_tools->open_view_menu(); },
    };
    addon_panel = make_child<AddonPanel>(std::move(deps), this);
    return addon_panel;
}

QWidget* ServerGUI::_build_middle_column() {
    auto* column = make_child<QWidget>(this);
    auto* layout = make_child<QVBoxLayout>(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* badges = make_child<QHBoxLayout>();
    badges->setSpacing(8);
    lbl_xplane = make_badge(column, xplane_badge(false, false));
    lbl_xplane->setCursor(Qt::PointingHandCursor);
    lbl_xplane->installEventFilter(
        make_child<ClickFilter>([this] { view_tools->launch_xplane(); }, lbl_xplane));
    lbl_clients = make_badge(column, {clients_text(0), "#1f6aa5"});
    lbl_msfs = make_badge(column, msfs_badge(current_platform(), false));
    for (QLabel* badge : {lbl_xplane, lbl_clients, lbl_msfs}) {
        badges->addWidget(badge, 1);
    }
    layout->addLayout(badges);

    auto* address = make_child<QHBoxLayout>();
    address->setSpacing(20);
    lbl_ip = make_child<QLabel>(qstr(address_line(ADDRESS_SEARCHING)), column);
    lbl_ip->setObjectName("Address");
    lbl_ip->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbl_conflict = make_child<QLabel>(column);
    lbl_conflict->setObjectName("Conflict");
    lbl_conflict->hide();
    address->addWidget(lbl_ip);
    address->addWidget(lbl_conflict);
    address->addStretch(1);
    layout->addLayout(address);

    auto* log_header = make_child<QHBoxLayout>();
    auto* log_title = make_child<QLabel>("Server Logs:", column);
    log_title->setObjectName("PanelTitle");
    btn_copy = make_child<QPushButton>("Copy Logs", column);
    connect(btn_copy, &QPushButton::clicked, this, [this] { copy_log(); });
    var_debug = make_child<QCheckBox>("Debug Mode", column);
    var_debug->setChecked(_deps.state.DEBUG_MODE.load());
    connect(var_debug, &QCheckBox::toggled, this, [this] { toggle_debug(); });
    log_header->addWidget(log_title);
    log_header->addStretch(1);
    log_header->addWidget(btn_copy);
    log_header->addSpacing(12);
    log_header->addWidget(var_debug);
    layout->addLayout(log_header);

    log_area = make_child<QPlainTextEdit>(column);
    log_area->setObjectName("LogView");
    log_area->setReadOnly(true);
    // A view that runs for days: no undo history, and only the newest lines are kept.
    log_area->setUndoRedoEnabled(false);
    log_area->setMaximumBlockCount(static_cast<int>(LOG_VIEW_LINES));
    log_area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    log_area->setFont(mono);
    // Colours through the palette rather than a style sheet: a styled text view repaints
    // several times slower, and this one repaints ten times a second.
    QPalette colours = log_area->palette();
    colours.setColor(QPalette::Base, QColor(0x1b, 0x1c, 0x1d));
    colours.setColor(QPalette::Text, QColor(0xd6, 0xdb, 0xe0));
    log_area->setPalette(colours);
    log_area->setFrameShape(QFrame::NoFrame);
    log_area->document()->setDocumentMargin(8);
    layout->addWidget(log_area, 1);

    auto* options = make_child<QHBoxLayout>();
    options->setSpacing(8);
    options->addWidget(make_child<QLabel>("X-Plane Folder:", column));
    entry_xp_path = make_child<QLineEdit>("Detecting...", column);
    entry_xp_path->setReadOnly(true);
    options->addWidget(entry_xp_path, 1);
    auto* browse = make_child<QPushButton>("...", column);
    browse->setObjectName("Secondary");
    browse->setFixedWidth(44);
    connect(browse, &QPushButton::clicked, this, [this] { addon_panel->browse_xplane_path(); });
    options->addWidget(browse);
    options->addSpacing(14);
    var_autostart = make_child<QCheckBox>(
        current_platform() == DesktopPlatform::windows ? "Start with Windows" : "Start at Login",
        column);
    attach_tooltip(*var_autostart, "Run this server automatically when you log in");
    connect(var_autostart, &QCheckBox::toggled, this, [this] { toggle_autostart(); });
    var_minimized = make_child<QCheckBox>("Start minimized", column);
    attach_tooltip(*var_minimized, "Start directly to the system tray without showing the window");
    var_minimized->setChecked(core::setting_on(_deps.settings, "StartMinimized", 0));
    connect(var_minimized, &QCheckBox::toggled, this, [this] { toggle_minimized(); });
    options->addWidget(var_autostart);
    options->addSpacing(6);
    options->addWidget(var_minimized);
    layout->addLayout(options);

    auto* footer = make_child<QHBoxLayout>();
    footer->setSpacing(10);
    btn_tray = make_child<QPushButton>("Minimize to Tray", column);
    connect(btn_tray, &QPushButton::clicked, this, [this] { minimize_to_tray(); });
    btn_settings = make_child<QPushButton>(QString::fromUtf8("⚙ Settings"), column);
    connect(btn_settings, &QPushButton::clicked, this, [this] { open_settings(); });
    btn_exit = make_child<QPushButton>("Exit Application", column);
    btn_exit->setObjectName("Danger");
    connect(btn_exit, &QPushButton::clicked, this, [this] { on_quit(); });
    for (QPushButton* button : {btn_tray, btn_settings, btn_exit}) {
        button->setMinimumHeight(36);
        footer->addWidget(button, 1);
    }
    layout->addLayout(footer);
    return column;
}

QWidget* ServerGUI::_build_right_column() {
    QFrame* panel = make_panel(this);
    auto* layout = make_child<QVBoxLayout>(panel);
    layout->setContentsMargins(14, 18, 14, 14);
    layout->setSpacing(10);
    const bool has_website = !_deps.config.deployment.WEBSITE_URL.empty();

    lbl_qr = make_child<QLabel>(panel);
    lbl_qr->setFixedSize(QR_SIZE, QR_SIZE);
    lbl_qr->setAlignment(Qt::AlignCenter);
    layout->addWidget(lbl_qr, 0, Qt::AlignHCenter);

    // The QR code leads to the app's download page when there is one; without one it carries
    // the address a tablet connects to, and the texts say so.
    _qr_heading = make_child<QLabel>(
        has_website ? "Download your Android application\nPanelora" : "Connect your tablet", panel);
    _qr_heading->setObjectName("PanelTitle");
    _qr_heading->setAlignment(Qt::AlignCenter);
    _qr_heading->setWordWrap(true);
    layout->addWidget(_qr_heading);
    auto* scan = make_child<QLabel>("Scan the QR code", panel);
    scan->setObjectName("Muted");
    scan->setAlignment(Qt::AlignCenter);
    layout->addWidget(scan);
    layout->addStretch(1);

    lbl_link = make_child<QLabel>(panel);
    lbl_link->setAlignment(Qt::AlignCenter);
    lbl_link->setWordWrap(true);
    if (has_website) {
        const QString url = qstr(_deps.config.deployment.WEBSITE_URL);
        lbl_link->setText("<a href=\"" + url.toHtmlEscaped() + "\">" + url.toHtmlEscaped() +
                          "</a>");
        lbl_link->setTextFormat(Qt::RichText);
        lbl_link->setOpenExternalLinks(true);
        lbl_link->setCursor(Qt::PointingHandCursor);
    } else {
        lbl_link->setObjectName("Muted");
        lbl_link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    layout->addWidget(lbl_link);
    _draw_qr();
    return panel;
}

}  // namespace panelora::ui
