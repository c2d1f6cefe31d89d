/*
 * Paints the editor's model and passes mouse input on through callbacks, without changing the
 * model itself. redraw() takes the widget's size from the model's frame and schedules a paint, so
 * it has to be called after a change to the model. paintEvent() then layers black, the background,
 * the rectangles with their names and, last, the selected one's handles.
 */
#include "ui/layout_editor/canvas.hpp"

#include <QFont>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include "ui/common/widgets.hpp"

namespace panelora::ui {

namespace {

const QColor OUTLINE_COLOUR("#ff0000");
const QColor HANDLE_COLOUR("#00bcd4");
constexpr int OUTLINE_WIDTH = 2;
constexpr double HANDLE_HALF_SIDE = 4;

}  // namespace

LayoutCanvas::LayoutCanvas(const LayoutEditorModel& model, Input input, QWidget* parent)
    : QWidget(parent), _model(model), _input(std::move(input)) {
    // Without tracking, Qt sends moves only while a button is down, and the motion callback would
    // not run for a hovering pointer.
    setMouseTracking(true);
    // Qt no longer clears the widget before a paint, so paintEvent() has to cover the whole
    // exposed area itself; its black fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    redraw();
}

void LayoutCanvas::set_background(QImage image) {
    _background = std::move(image);
    redraw();
}

void LayoutCanvas::redraw() {
    const QSize size = _model.frame().drawing_size();
    if (size != this->size()) {
        resize(size);
    }
    update();
}

void LayoutCanvas::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect exposed = event->rect();
    painter.fillRect(exposed, Qt::black);
    const CanvasFrame& frame = _model.frame();

    if (!_background.isNull() && frame.canvas_w > 0 && frame.canvas_h > 0) {
        // Stretched to the texture's size whatever the picture's own, nearest-neighbour.
        const QSize drawn = frame.drawing_size();
        const QRect target = exposed.intersected(QRect(QPoint(0, 0), drawn));
        // Besides saving work, this keeps a zero drawn width or height away from the divisions
        // below.
        if (!target.isEmpty()) {
            // Picture pixels per drawn pixel. A 2048-pixel picture drawn 1024 wide gives 2, so an
            // exposed strip at x 100, 200 wide, reads the picture from x 200, 400 wide.
            const double sx = static_cast<double>(_background.width()) / drawn.width();
            const double sy = static_cast<double>(_background.height()) / drawn.height();
            const QRectF source(target.x() * sx, target.y() * sy, target.width() * sx,
                                target.height() * sy);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawImage(QRectF(target), _background, source);
        }
    }

    QFont label_font("Arial", 10);
    label_font.setBold(true);
    painter.setFont(label_font);
    const auto& rects = _model.rects();
    for (std::size_t index = 0; index < rects.size(); ++index) {
        // A rectangle with negative width or height gets its edges swapped here, so outline and
        // label use an ordinary one.
        const QRectF drawn = frame.drawn_rect(rects[index]).normalized();
        painter.setPen(QPen(OUTLINE_COLOUR, OUTLINE_WIDTH));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(drawn);
        painter.setPen(Qt::white);
        // Centred on the rectangle, also when the name is wider than it.
        const QRectF label(drawn.center().x() - 500, drawn.center().y() - 50, 1000, 100);
        painter.drawText(label, Qt::AlignCenter | Qt::TextSingleLine, qstr(rects[index].name));
    }
    // Drawn after the loop so that no outline or name covers the handles.
    if (const RectItem* selected = _model.selected()) {
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(HANDLE_COLOUR);
        for (const QPointF corner : frame.drawn_corners(*selected)) {
            painter.drawRect(QRectF(corner.x() - HANDLE_HALF_SIDE, corner.y() - HANDLE_HALF_SIDE,
                                    2 * HANDLE_HALF_SIDE, 2 * HANDLE_HALF_SIDE));
        }
    }
}

void LayoutCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && _input.press) {
        _input.press(event->position());
    }
}

void LayoutCanvas::mouseMoveEvent(QMouseEvent* event) {
    // For a move, button() reports no button; the ones held down are in buttons().
    if ((event->buttons() & Qt::LeftButton) != 0) {
        if (_input.drag) {
            _input.drag(event->position());
        }
    } else if (_input.motion) {
        _input.motion(event->position());
    }
}

void LayoutCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && _input.release) {
        _input.release();
    }
}

void LayoutCanvas::wheelEvent(QWheelEvent* event) {
    if (_input.wheel) {
        _input.wheel(event->angleDelta().y());
    }
    // An accepted event goes no further, so the surrounding scroll area does not scroll while the
    // wheel zooms.
    event->accept();
}

}  // namespace panelora::ui
