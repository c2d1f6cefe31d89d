/*
 * Gives the whole application one dark look in a single pass: style, palette, font, then style
 * sheet. The palette colours what the sheet has no rule for, and the sheet shapes panels, badges,
 * buttons and input fields on top of it. The two spell out their colours separately, so the accent
 * 0x1f, 0x6a, 0xa5 is also written as #1f6aa5 in the sheet, and a new shade has to go into both.
 */
#include "ui/theme.hpp"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

namespace panelora::ui {

namespace {

// Object names the windows give their widgets pick these rules.
constexpr const char* STYLE_SHEET = R"(
QFrame#Panel {
    background-color: #2b2b2b;
    border: 1px solid #3a3a3a;
    border-radius: 8px;
}
QLabel#PanelTitle { font-size: 15px; font-weight: bold; color: #dce4ee; }
QLabel#Muted { color: #9aa4ae; }
QLabel#Badge {
    border-radius: 6px;
    padding: 8px 6px;
    font-weight: bold;
    font-size: 14px;
    color: #ffffff;
}
QLabel#Address { color: #4dd8ec; font-weight: bold; }
QLabel#Conflict { color: #ff5c5c; font-weight: bold; }
QLabel#Version { color: #6f7780; }
QLabel#Note { color: #ffa500; }
QLineEdit {
    background-color: #343638;
    border: 1px solid #565b5e;
    border-radius: 5px;
    padding: 4px 6px;
    color: #dce4ee;
}
QLineEdit:read-only { color: #b8c0c8; background-color: #2f3133; }
QPushButton {
    background-color: #1f6aa5;
    color: #ffffff;
    border: none;
    border-radius: 6px;
    padding: 7px 14px;
}
QPushButton:hover { background-color: #2679bd; }
QPushButton:pressed { background-color: #144870; }
QPushButton:disabled { background-color: #3b4650; color: #8a939b; }
QPushButton#Danger { background-color: #c62828; }
QPushButton#Danger:hover { background-color: #d93636; }
QPushButton#Danger:pressed { background-color: #8e1c1c; }
QPushButton#Confirm { background-color: #2e7d32; }
QPushButton#Confirm:hover { background-color: #388e3c; }
QPushButton#Secondary { background-color: #565b5e; }
QPushButton#Secondary:hover { background-color: #686e72; }
QCheckBox { spacing: 7px; color: #dce4ee; }
QCheckBox::indicator {
    width: 16px;
    height: 16px;
    border-radius: 4px;
    border: 2px solid #1f6aa5;
    background-color: #2b2b2b;
}
QCheckBox::indicator:checked { background-color: #1f6aa5; }
QToolTip {
    background-color: #2b2b2b;
    color: #dce4ee;
    border: 1px solid #1f6aa5;
    padding: 4px;
}
)";

}  // namespace

void apply_dark_theme(QApplication& application) {
    // Set before the palette, so that the colours below are the ones that stand and not the
    // style's own. The application takes ownership of the style object.
    application.setStyle(QStyleFactory::create("Fusion"));

    const QColor window(0x24, 0x24, 0x24);
    const QColor base(0x1d, 0x1e, 0x1e);
    const QColor text(0xdc, 0xe4, 0xee);
    const QColor accent(0x1f, 0x6a, 0xa5);
    const QColor muted(0x80, 0x88, 0x90);

    QPalette palette;
    // Without a colour group, setColor fills the active, inactive and disabled groups alike.
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x33, 0x35, 0x37));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Link, QColor(0x5a, 0xb0, 0xf0));
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, muted);
    // These follow the calls above, which wrote the disabled group too; placed earlier, they would
    // be overwritten with `text`.
    palette.setColor(QPalette::Disabled, QPalette::Text, muted);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    // The application keeps a copy, so the palette has to be complete by now.
    application.setPalette(palette);
    // Starting from the current font keeps its family and changes the size alone. Rules with a
    // size of their own, such as 15px for PanelTitle, still win.
    QFont font = QApplication::font();
    font.setPixelSize(13);
    application.setFont(font);
    application.setStyleSheet(STYLE_SHEET);
}

}  // namespace panelora::ui
