/*
 * Shows how far an export has come and turns closing the window into a cancel. The Cancel button
 * merely calls close(), so it and the window frame's own close both arrive in closeEvent(), which
 * runs the callback given to the constructor. Status and progress only change the two child
 * widgets and never reach that callback.
 */
#include "ui/export/export_progress_window.hpp"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/common/widgets.hpp"

namespace panelora::ui {

namespace {

QFont arial(int points, bool bold) {
    QFont font("Arial");
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

}  // namespace

ExportProgressWindow::ExportProgressWindow(QWidget* parent, std::function<void()> on_cancel)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), _on_cancel(std::move(on_cancel)) {
    setObjectName("ExportProgressWindow");
    setWindowTitle("Export Aircraft");
    setFixedSize(WIDTH, HEIGHT);
    // Closing schedules the deletion through the event loop, so the cancel callback and the rest
    // of closeEvent() still run on a live object.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* layout = make_child<QVBoxLayout>(this);
    layout->setContentsMargins(24, 20, 24, 24);
    layout->setSpacing(14);
    layout->addStretch(1);
    auto* title = make_child<QLabel>("Exporting Aircraft...", this);
    title->setObjectName("ExportTitle");
    title->setFont(arial(18, true));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    _status = make_child<QLabel>("Status: Initializing...", this);
    _status->setObjectName("ExportStatus");
    _status->setFont(arial(14, false));
    _status->setAlignment(Qt::AlignCenter);
    // Without this the label guesses the format, and a status holding tags would be rendered
    // instead of shown as written.
    _status->setTextFormat(Qt::PlainText);
    _status->setWordWrap(true);
    layout->addWidget(_status);
    _progress = make_child<QProgressBar>(this);
    _progress->setObjectName("ExportProgress");
    _progress->setRange(0, BAR_STEPS);
    _progress->setValue(0);
    _progress->setFixedWidth(BAR_WIDTH);
    _progress->setTextVisible(false);
    layout->addWidget(_progress, 0, Qt::AlignHCenter);
    auto* cancel = make_button(this, "CancelButton", "Cancel", "Danger");
    cancel->setMinimumWidth(110);
    layout->addWidget(cancel, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // One way out for the button and the window's own close.
    connect(cancel, &QPushButton::clicked, this, [this] { close(); });
}

void ExportProgressWindow::set_status(const QString& text) {
    _status->setText(text);
}

void ExportProgressWindow::set_progress(double fraction) {
    // Values outside the range are pinned to its ends. A fraction of 0.4567 gives lround(456.7),
    // so the bar stands at 457 of 1000.
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    _progress->setValue(static_cast<int>(std::lround(clamped * BAR_STEPS)));
}

void ExportProgressWindow::closeEvent(QCloseEvent* event) {
    // An empty callback is allowed: the window then just closes.
    if (_on_cancel) {
        _on_cancel();
    }
    QWidget::closeEvent(event);
}

}  // namespace panelora::ui
