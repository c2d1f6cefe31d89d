#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

#include "ui/layout_editor/model.hpp"

namespace panelora::ui {

// The drawing of the layout editor: the background stretched to the texture at the zoom, the
// rectangles with their names, and the selected one's handles. It reads the model and forwards
// the mouse in its own coordinates, which are the model's canvas coordinates (it lies in a
// scroll area, so scrolling is included). Only the exposed part of the background is scaled per
// paint: a 4096-pixel texture at zoom 5 would be a 1.6 GB picture if scaled whole.
//
// Threads: UI thread.
class LayoutCanvas : public QWidget {
  public:
    struct Input {
        std::function<void(QPointF)> press;
        std::function<void(QPointF)> drag;
        std::function<void()> release;
        std::function<void(QPointF)> motion;  // no button held
        std::function<void(int delta)> wheel;
    };

    LayoutCanvas(const LayoutEditorModel& model, Input input, QWidget* parent);

    void set_background(QImage image);
    const QImage& background() const { return _background; }
    bool has_background() const { return !_background.isNull(); }
    // Takes the model's drawing size and paints again.
    void redraw();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    const LayoutEditorModel& _model;
    Input _input;
    QImage _background;
};

}  // namespace panelora::ui
