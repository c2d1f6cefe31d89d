#include "ui/textures/panel_type_dialog.hpp"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/widgets.hpp"

namespace panelora::ui {

namespace {

constexpr int WIDTH = 460;
constexpr int HEIGHT = 150;

}  // namespace

std::string ask_panel_type(QWidget* parent) {
    // Owned by the parent, not by this frame: the parent may go away while the dialog's loop
    // runs, and would then delete it a second time.
    const QPointer<QDialog> dialog = make_child<QDialog>(parent);
    dialog->setObjectName("PanelTypeDialog");
    dialog->setWindowTitle("Select Panel Type");
    dialog->setFixedSize(WIDTH, HEIGHT);
    dialog->setModal(true);
    dialog->setWindowIcon(QApplication::windowIcon());
    if (parent != nullptr) {
        const QPoint centre =
            parent->mapToGlobal(QPoint(parent->width() / 2, parent->height() / 2));
        dialog->move(centre - QPoint(WIDTH / 2, HEIGHT / 2));
    }

    auto* layout = make_child<QVBoxLayout>(dialog.data());
    layout->setContentsMargins(20, 16, 20, 16);
    auto* label = make_child<QLabel>("Select Panel Type:", dialog.data());
    QFont font("Arial");
    font.setPointSize(14);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);

    std::string choice = "Other";
    auto* row = make_child<QHBoxLayout>();
    row->setSpacing(8);
    for (const char* type : PANEL_TYPES) {
        auto* button = make_child<QPushButton>(type, dialog.data());
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, dialog.data(),
                         [target = dialog.data(), &choice, type] {
                             choice = type;
                             target->accept();
                         });
        row->addWidget(button);
    }
    layout->addLayout(row);
    dialog->exec();
    if (dialog) {
        dialog->deleteLater();
    }
    return choice;
}

}  // namespace panelora::ui
