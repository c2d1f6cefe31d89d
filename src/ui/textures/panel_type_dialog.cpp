/*
 * Builds a fixed-size dialog with one button per panel type and reports the outcome through a
 * single callback. A button only records its type in a shared string and accepts the dialog; the
 * finished handler then passes that string on, so every way of closing ends in the same place.
 */
#include "ui/textures/panel_type_dialog.hpp"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "ui/common/widgets.hpp"

namespace panelora::ui {

namespace {

constexpr int WIDTH = 460;
constexpr int HEIGHT = 150;

}  // namespace

QDialog* ask_panel_type(QWidget* parent, std::function<void(const std::string& type)> answer) {
    auto* dialog = make_child<QDialog>(parent);
    dialog->setObjectName("PanelTypeDialog");
    dialog->setWindowTitle("Select Panel Type");
    dialog->setFixedSize(WIDTH, HEIGHT);
    dialog->setWindowIcon(QApplication::windowIcon());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (parent != nullptr) {
        const QPoint centre =
            parent->mapToGlobal(QPoint(parent->width() / 2, parent->height() / 2));
        // For a parent of 1000 x 800 the centre is (500, 400) in its own coordinates; the dialog's
        // corner goes 230 left of and 75 above that point on the screen.
        dialog->move(centre - QPoint(WIDTH / 2, HEIGHT / 2));
    }

    auto* layout = make_child<QVBoxLayout>(dialog);
    layout->setContentsMargins(20, 16, 20, 16);
    auto* label = make_child<QLabel>("Select Panel Type:", dialog);
    QFont font("Arial");
    font.setPointSize(14);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);

    // Shared by the handlers because this function has returned before any of them runs.
    auto choice = std::make_shared<std::string>("Other");
    auto* row = make_child<QHBoxLayout>();
    row->setSpacing(8);
    for (const char* type : PANEL_TYPES) {
        auto* button = make_button(dialog, type, type);
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, choice, type] {
            *choice = type;
            // Has to follow the assignment: accept() emits finished, whose handler reads the
            // choice.
            dialog->accept();
        });
        row->addWidget(button);
    }
    layout->addLayout(row);
    // The context object ends the connection when it is destroyed, so a parent that is gone gets
    // no answer.
    QObject::connect(dialog, &QDialog::finished, parent != nullptr ? parent : dialog,
                     [choice, answer = std::move(answer)](int) { answer(*choice); });
    dialog->open();
    return dialog;
}

}  // namespace panelora::ui
