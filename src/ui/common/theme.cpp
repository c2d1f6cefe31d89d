#include "ui/common/theme.hpp"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace panelora::ui {

namespace {

// The roles the windows give their widgets (set_role) pick these rules; object names stay free to
// say which widget is which.
constexpr const char* STYLE_SHEET = R"(
QFrame[role="Panel"] {
    background-color: #2b2b2b;
    border: 1px solid #3a3a3a;
    border-radius: 8px;
}
QLabel[role="PanelTitle"] { font-size: 15px; font-weight: bold; color: #dce4ee; }
QLabel[role="PanelText"] { font-size: 12px; color: #dce4ee; }
QLabel[role="Muted"] { color: #9aa4ae; }
QLabel[role="Badge"] {
    border-radius: 6px;
    padding: 8px 6px;
    font-weight: bold;
    font-size: 14px;
    color: #ffffff;
}
QLabel[role="Address"] { color: #4dd8ec; font-weight: bold; }
QLabel[role="Conflict"] { color: #ff5c5c; font-weight: bold; }
QLabel[role="Version"] { color: #6f7780; }
QLabel[role="Note"] { color: #ffa500; }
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
QPushButton[role="Danger"] { background-color: #c62828; }
QPushButton[role="Danger"]:hover { background-color: #d93636; }
QPushButton[role="Danger"]:pressed { background-color: #8e1c1c; }
QPushButton[role="Confirm"] { background-color: #2e7d32; }
QPushButton[role="Confirm"]:hover { background-color: #388e3c; }
QPushButton[role="Secondary"] { background-color: #565b5e; }
QPushButton[role="Secondary"]:hover { background-color: #686e72; }
QPushButton:disabled, QPushButton[role="Danger"]:disabled, QPushButton[role="Confirm"]:disabled,
QPushButton[role="Secondary"]:disabled {
    background-color: #3b4650;
    color: #8a939b;
}
QCheckBox { spacing: 7px; color: #dce4ee; }
QToolTip {
    background-color: #2b2b2b;
    color: #dce4ee;
    border: 1px solid #1f6aa5;
    padding: 4px;
}
)";

// The colour emoji font the buttons' symbols (🔄, 💾, 📐 ...) are drawn from when the text font
// has none: without it fontconfig picks whatever covers the code point, often a monochrome font
// drawn a few pixels high or not at all.
constexpr const char* EMOJI_FONT = "Noto Color Emoji";

constexpr QRgb ACCENT = qRgb(0x1f, 0x6a, 0xa5);

// Fusion with the check boxes of the theme: a rounded accent outline, filled and ticked when
// checked. Painted rather than styled: a style sheet can fill the box but not draw the tick
// without an image file.
class DarkStyle final : public QProxyStyle {
  public:
    DarkStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight)
            return 20;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const bool enabled = (option->state & State_Enabled) != 0;
        const bool checked = (option->state & (State_On | State_NoChange)) != 0;
        const QColor accent = enabled ? QColor(ACCENT) : QColor(0x56, 0x5b, 0x5e);

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
        painter->setPen(QPen(accent, 2));
        painter->setBrush(checked ? accent : QColor(0x2b, 0x2b, 0x2b));
        painter->drawRoundedRect(box, 4, 4);
        if ((option->state & State_On) != 0) {
            QPainterPath tick;
            tick.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
            tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.71);
            tick.lineTo(box.left() + box.width() * 0.77, box.top() + box.height() * 0.31);
            painter->setPen(QPen(enabled ? QColor(Qt::white) : QColor(0x8a, 0x93, 0x9b), 2.2,
                                 Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(tick);
        } else if ((option->state & State_NoChange) != 0) {
            painter->setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
            const qreal middle = box.center().y();
            painter->drawLine(QPointF(box.left() + box.width() * 0.28, middle),
                              QPointF(box.right() - box.width() * 0.28, middle));
        }
        painter->restore();
    }
};

}  // namespace

std::unique_ptr<QStyle> make_dark_style() {
    return std::make_unique<DarkStyle>();
}

void apply_dark_theme(QApplication& application) {
    QApplication::setStyle(make_dark_style().release());  // the application owns its style

    const QColor window(0x24, 0x24, 0x24);
    const QColor base(0x1d, 0x1e, 0x1e);
    const QColor text(0xdc, 0xe4, 0xee);
    const QColor muted(0x80, 0x88, 0x90);

    QPalette palette;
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
    palette.setColor(QPalette::Highlight, QColor(ACCENT));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::Disabled, QPalette::Text, muted);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    application.setPalette(palette);
    QFont font = QApplication::font();
    font.setPixelSize(13);
    // Every window's text falls back to the colour emoji font for the symbols it lacks. The text
    // font is named as the system resolved it: a family list starting with an alias ("Sans
    // Serif") is matched literally and would end in some other font.
    font.setFamilies({QFontInfo(font).family(), EMOJI_FONT});
    application.setFont(font);
    application.setStyleSheet(STYLE_SHEET);
}

}  // namespace panelora::ui
