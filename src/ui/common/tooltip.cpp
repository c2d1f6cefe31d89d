/*
 * Shows a small text window near a widget after the pointer has rested on it. The tooltip filters
 * the widget's events: entering starts a single-shot timer, whose timeout builds and shows the
 * label, while leaving or pressing stops the timer and destroys the label. The free functions find
 * a widget's tooltip among its Qt children, so no separate register is kept.
 */
#include "ui/common/tooltip.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QVariant>
#include <QWidget>
#include <utility>

#include "ui/common/widgets.hpp"

namespace panelora::ui {

namespace {

constexpr const char* TIP_STYLE = R"(
QLabel {
    background-color: #333333;
    color: #ffffff;
    border-radius: 6px;
    padding: 5px;
}
)";

}  // namespace

ToolTip::ToolTip(QWidget& widget, QString text)
    : QObject(&widget), _widget(widget), _text(std::move(text)) {
    _timer.setSingleShot(true);
    _timer.setInterval(WAITTIME_MS);
    connect(&_timer, &QTimer::timeout, this, [this] { showtip(); });
    _widget.installEventFilter(this);
}

ToolTip::~ToolTip() = default;

const QString& ToolTip::text() const {
    return _text;
}

void ToolTip::set_text(const QString& text) {
    _text = text;
}

void ToolTip::enter() {
    schedule();
}

void ToolTip::leave() {
    unschedule();
    hidetip();
}

void ToolTip::schedule() {
    _timer.start();  // restarting drops a pending showing
}

void ToolTip::unschedule() {
    _timer.stop();
}

void ToolTip::showtip() {
    hidetip();
    auto tip = std::make_unique<QLabel>(_text);
    // Input goes through the tip to what lies below: a tip over its own widget would otherwise
    // take the pointer away from it, hide, and show again half a second later.
    tip->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                        Qt::WindowDoesNotAcceptFocus);
    tip->setAttribute(Qt::WA_ShowWithoutActivating);
    tip->setAttribute(Qt::WA_TranslucentBackground);  // for the rounded corners
    tip->setStyleSheet(TIP_STYLE);
    // Plain text also keeps the size right: the font metrics below measure the characters as they
    // stand and know nothing of markup.
    tip->setTextFormat(Qt::PlainText);
    tip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tip->setWordWrap(true);
    // Applies the style now, so that the font measured next is the one the label is drawn with.
    tip->ensurePolished();
    // The width limit makes the text wrap at WRAPLENGTH, while the height is in effect unbounded,
    // so the box grows downwards with the text.
    const QRect text_box = QFontMetrics(tip->font())
                               .boundingRect(QRect(0, 0, WRAPLENGTH, QWIDGETSIZE_MAX),
                                             Qt::AlignLeft | Qt::TextWordWrap, _text);
    // Text measured at 120 by 30 gives a tip of 130 by 40. MARGIN matches the padding in
    // TIP_STYLE; change one without the other and the text no longer fits its box.
    tip->setFixedSize(text_box.width() + 2 * MARGIN, text_box.height() + 2 * MARGIN);
    tip->move(tip_position());
    tip->show();
    _tip = std::move(tip);
}

void ToolTip::hidetip() {
    _tip.reset();
}

bool ToolTip::pending() const {
    return _timer.isActive();
}

QWidget* ToolTip::tip_window() const {
    return _tip.get();
}

bool ToolTip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &_widget) {
        switch (event->type()) {
            case QEvent::Enter:
                enter();
                break;
            // A press ends the tip for this visit: in this filter only the next Enter schedules
            // another.
            case QEvent::Leave:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                leave();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

QPoint ToolTip::tip_position() const {
    QPoint at = _widget.mapToGlobal(QPoint(0, 0)) + OFFSET;
    // In a text field the tip follows the insertion cursor.
    if (_widget.testAttribute(Qt::WA_InputMethodEnabled)) {
        // The cursor rectangle is in the widget's own coordinates, so it adds to the offset: a
        // field at (100, 200) with its cursor at (40, 4) puts the tip at (165, 224).
        at += _widget.inputMethodQuery(Qt::ImCursorRectangle).toRect().topLeft();
    }
    return at;
}

ToolTip* find_tooltip(const QWidget& widget) {
    for (QObject* child : widget.children()) {
        // ToolTip declares no Q_OBJECT, so the plain C++ cast has to tell it from the other
        // children.
        if (auto* tooltip = dynamic_cast<ToolTip*>(child)) {
            return tooltip;
        }
    }
    return nullptr;
}

ToolTip& attach_tooltip(QWidget& widget, const QString& text) {
    // Reusing the tooltip keeps one event filter and one timer per widget; a second would show a
    // second tip.
    if (ToolTip* existing = find_tooltip(widget)) {
        existing->set_text(text);
        return *existing;
    }
    return *make_child<ToolTip>(widget, text);
}

QString tooltip_text(const QWidget& widget) {
    const ToolTip* tooltip = find_tooltip(widget);
    return tooltip != nullptr ? tooltip->text() : QString();
}

}  // namespace panelora::ui
