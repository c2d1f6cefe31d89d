// The main window's middle and right columns as they are built; what they do is in
// main_window.cpp.
#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/addons/addon_panel.hpp"
#include "ui/common/tooltip.hpp"
#include "ui/common/widgets.hpp"
#include "ui/main_window/desktop_session.hpp"
#include "ui/main_window/main_window.hpp"  // IWYU pragma: associated
#include "ui/main_window/main_window_rules.hpp"

namespace panelora::ui {

namespace {

QLabel* make_badge(QWidget* parent, const char* name, const Badge& badge) {
    auto* label = make_child<QLabel>(qstr(badge.text), parent);
    label->setObjectName(name);
    set_role(*label, "Badge");
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(qstr("background-color: " + badge.background + ";"));
    return label;
}

}  // namespace

QWidget* ServerGUI::_build_middle_column() {
    auto* column = make_child<QWidget>(this);
    auto* layout = make_child<QVBoxLayout>(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* badges = make_child<QHBoxLayout>();
    badges->setSpacing(8);
    _xplane_badge = make_badge(column, "XPlaneBadge", xplane_badge(false, false));
    _xplane_badge->setCursor(Qt::PointingHandCursor);
    _xplane_badge->installEventFilter(
        make_child<ClickFilter>([this] { Q_EMIT launch_requested(); }, _xplane_badge));
    _clients_badge = make_badge(column, "ClientsBadge", {clients_text(0), "#1f6aa5"});
    _msfs_badge = make_badge(column, "MsfsBadge", msfs_badge(current_platform(), false));
    for (QLabel* badge : {_xplane_badge, _clients_badge, _msfs_badge}) {
        badges->addWidget(badge, 1);
    }
    layout->addLayout(badges);

    auto* address = make_child<QHBoxLayout>();
    address->setSpacing(20);
    _address = make_child<QLabel>(qstr(address_line(ADDRESS_SEARCHING)), column);
    _address->setObjectName("Address");
    set_role(*_address, "Address");
    _address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _conflict = make_child<QLabel>(column);
    _conflict->setObjectName("Conflict");
    set_role(*_conflict, "Conflict");
    _conflict->hide();
    address->addWidget(_address);
    address->addWidget(_conflict);
    address->addStretch(1);
    layout->addLayout(address);

    auto* log_header = make_child<QHBoxLayout>();
    auto* log_title = make_child<QLabel>("Server Logs:", column);
    set_role(*log_title, "PanelTitle");
    auto* copy = make_button(column, "CopyLogs", "Copy Logs");
    connect(copy, &QPushButton::clicked, this, [this] { copy_log(); });
    _debug = make_child<QCheckBox>("Debug Mode", column);
    _debug->setObjectName("DebugMode");
    _debug->setChecked(_session.state().DEBUG_MODE.load());
    connect(_debug, &QCheckBox::toggled, this, [this] { toggle_debug(); });
    log_header->addWidget(log_title);
    log_header->addStretch(1);
    log_header->addWidget(copy);
    log_header->addSpacing(12);
    log_header->addWidget(_debug);
    layout->addLayout(log_header);

    _log_view = make_child<QPlainTextEdit>(column);
    _log_view->setObjectName("LogView");
    _log_view->setReadOnly(true);
    // A view that runs for days: no undo history, and only the newest lines are kept.
    _log_view->setUndoRedoEnabled(false);
    _log_view->setMaximumBlockCount(static_cast<int>(LOG_VIEW_LINES));
    _log_view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    _log_view->setFont(mono);
    // Colours through the palette rather than a style sheet: a styled text view repaints
    // several times slower, and this one repaints ten times a second.
    QPalette colours = _log_view->palette();
    colours.setColor(QPalette::Base, QColor(0x1b, 0x1c, 0x1d));
    colours.setColor(QPalette::Text, QColor(0xd6, 0xdb, 0xe0));
    _log_view->setPalette(colours);
    _log_view->setFrameShape(QFrame::NoFrame);
    _log_view->document()->setDocumentMargin(8);
    layout->addWidget(_log_view, 1);

    auto* options = make_child<QHBoxLayout>();
    options->setSpacing(8);
    options->addWidget(make_child<QLabel>("X-Plane Folder:", column));
    _xp_folder = make_child<QLineEdit>("Detecting...", column);
    _xp_folder->setObjectName("XPlaneFolder");
    _xp_folder->setReadOnly(true);
    options->addWidget(_xp_folder, 1);
    auto* browse = make_button(column, "BrowseXPlaneFolder", "...", "Secondary");
    browse->setFixedWidth(44);
    connect(browse, &QPushButton::clicked, this, [this] { _addon_panel->browse_xplane_path(); });
    options->addWidget(browse);
    options->addSpacing(14);
    _start_at_login = make_child<QCheckBox>(
        current_platform() == DesktopPlatform::windows ? "Start with Windows" : "Start at Login",
        column);
    _start_at_login->setObjectName("StartAtLogin");
    attach_tooltip(*_start_at_login, "Run this server automatically when you log in");
    connect(_start_at_login, &QCheckBox::toggled, this, [this] { toggle_autostart(); });
    _start_minimized = make_child<QCheckBox>("Start minimized", column);
    _start_minimized->setObjectName("StartMinimized");
    attach_tooltip(*_start_minimized,
                   "Start directly to the system tray without showing the window");
    _start_minimized->setChecked(core::setting_on(_session.settings(), "StartMinimized", 0));
    connect(_start_minimized, &QCheckBox::toggled, this, [this] { toggle_minimized(); });
    options->addWidget(_start_at_login);
    options->addSpacing(6);
    options->addWidget(_start_minimized);
    layout->addLayout(options);

    auto* footer = make_child<QHBoxLayout>();
    footer->setSpacing(10);
    auto* tray = make_button(column, "MinimizeToTray", "Minimize to Tray");
    connect(tray, &QPushButton::clicked, this, [this] { minimize_to_tray(); });
    auto* settings = make_button(column, "SettingsButton", "⚙ Settings");
    connect(settings, &QPushButton::clicked, this, [this] { open_settings(); });
    _exit = make_button(column, "ExitApplication", "Exit Application", "Danger");
    connect(_exit, &QPushButton::clicked, this, [this] { on_quit(); });
    for (QPushButton* button : {tray, settings, _exit}) {
        button->setMinimumHeight(36);
        footer->addWidget(button, 1);
    }
    layout->addLayout(footer);
    return column;
}

QWidget* ServerGUI::_build_right_column() {
    auto* panel = make_child<QFrame>(this);
    set_role(*panel, "Panel");
    auto* layout = make_child<QVBoxLayout>(panel);
    layout->setContentsMargins(14, 18, 14, 14);
    layout->setSpacing(10);
    const std::string& website = _session.config().deployment.WEBSITE_URL;
    const bool has_website = !website.empty();

    _qr = make_child<QLabel>(panel);
    _qr->setObjectName("QrCode");
    _qr->setFixedSize(QR_SIZE, QR_SIZE);
    _qr->setAlignment(Qt::AlignCenter);
    layout->addWidget(_qr, 0, Qt::AlignHCenter);

    // The QR code leads to the app's download page when there is one; without one it carries
    // the address a tablet connects to, and the texts say so.
    // "Download your Android application" in the column's width, the app's name under it.
    auto* heading = make_child<QLabel>(
        has_website ? "Download your Android application<br><span style=\"font-size: 15px; "
                      "font-weight: bold;\">Panelora</span>"
                    : "Connect your tablet",
        panel);
    heading->setObjectName("QrHeading");
    heading->setTextFormat(has_website ? Qt::RichText : Qt::PlainText);
    set_role(*heading, has_website ? "PanelText" : "PanelTitle");
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto* scan = make_child<QLabel>("Scan the QR code", panel);
    set_role(*scan, "Muted");
    scan->setAlignment(Qt::AlignCenter);
    layout->addWidget(scan);
    layout->addStretch(1);

    _link = make_child<QLabel>(panel);
    _link->setObjectName("WebsiteLink");
    _link->setAlignment(Qt::AlignCenter);
    _link->setWordWrap(true);
    if (has_website) {
        // An address has no blanks to wrap at: it may break after any character instead, so
        // that a long one stays inside the column.
        const QString url = qstr(website);
        QString breakable;
        for (const QChar character : url) {
            breakable += QString(character).toHtmlEscaped();
            breakable += QChar(0x200B);  // zero-width space: a break opportunity, nothing shown
        }
        _link->setText("<a href=\"" + url.toHtmlEscaped() + "\">" + breakable + "</a>");
        _link->setTextFormat(Qt::RichText);
        _link->setOpenExternalLinks(true);
        _link->setCursor(Qt::PointingHandCursor);
    } else {
        set_role(*_link, "Muted");
        _link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    layout->addWidget(_link);
    _draw_qr();
    return panel;
}

}  // namespace panelora::ui
