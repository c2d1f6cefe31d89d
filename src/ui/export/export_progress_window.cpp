#include "ui/export/export_progress_window.hpp"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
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
    setAttribute(Qt::WA_DeleteOnClose);

    auto* layout = make_child<QVBoxLayout>(this);
    layout->setContentsMargins(24, 20, 24, 24);
    layout->setSpacing(14);
    layout->addStretch(1);
    lbl_title = make_child<QLabel>("Exporting Aircraft...", this);
    lbl_title->setFont(arial(18, true));
    lbl_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(lbl_title);
    lbl_status = make_child<QLabel>("Status: Initializing...", this);
    lbl_status->setFont(arial(14, false));
    lbl_status->setAlignment(Qt::AlignCenter);
    lbl_status->setTextFormat(Qt::PlainText);
    lbl_status->setWordWrap(true);
    layout->addWidget(lbl_status);
    progress = make_child<QProgressBar>(this);
    progress->setRange(0, BAR_STEPS);
    progress->setValue(0);
    progress->setFixedWidth(BAR_WIDTH);
    progress->setTextVisible(false);
    layout->addWidget(progress, 0, Qt::AlignHCenter);
    btn_cancel = make_child<QPushButton>("Cancel", this);
    btn_cancel->setObjectName("Danger");
    btn_cancel->setMinimumWidth(110);
    layout->addWidget(btn_cancel, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // One way out for the button and the window's own close.
    connect(btn_cancel, &QPushButton::clicked, this, [this] { close(); });
}

void ExportProgressWindow::closeEvent(QCloseEvent* event) {
    if (_on_cancel) {
        _on_cancel();
    }
    QWidget::closeEvent(event);
}

}  // namespace panelora::ui
