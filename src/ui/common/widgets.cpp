/*
 * Builds the buttons, labels and dialogs that windows share. The two questions go through one
 * helper that turns the clicked button into a bool, and it shares the making of the box with the
 * plain message. Dialogs are opened without blocking, so callers go on at once and hear the result
 * through a callback.
 */
#include "ui/common/widgets.hpp"

#include <QLabel>
#include <QPushButton>

namespace panelora::ui {

QPushButton* make_button(QWidget* parent, const char* name, const char* text, const char* role) {
    auto* button = make_child<QPushButton>(QString::fromUtf8(text), parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    if (role != nullptr) {
        set_role(*button, role);
    }
    return button;
}

void set_label(QLabel& label, const std::string& text, const QString& style) {
    // Text and style are compared separately, so a status line whose text changes but whose colour
    // stays gets a new text without a new style sheet.
    if (label.text() != qstr(text)) {
        label.setText(qstr(text));
    }
    if (label.styleSheet() != style) {
        label.setStyleSheet(style);
    }
}

namespace {

QMessageBox* make_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                      const QString& text, QMessageBox::StandardButtons buttons) {
    auto* box = make_child<QMessageBox>(icon, title, text, buttons, parent);
    // Texts carry names from outside (aircraft, files, servers' answers): never read as markup.
    box->setTextFormat(Qt::PlainText);
    // The box is deleted once closed, so a caller that keeps the returned pointer must not use it
    // after that; a QPointer would notice.
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

QMessageBox* ask(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                 QMessageBox::StandardButton yes, QMessageBox::StandardButton no,
                 std::function<void(bool)> answer) {
    QMessageBox* box = make_box(parent, icon, title, text, yes | no);
    box->setDefaultButton(yes);
    box->setEscapeButton(no);
    // Closing the box counts as its escape button.
    QObject::connect(box, &QMessageBox::finished, parent != nullptr ? parent : box,
                     [box, yes, answer = std::move(answer)](int) {
                         // Compares buttons rather than reading the signal's number, so the same
                         // test serves Yes/No and OK/Cancel: the `yes` button gives true, anything
                         // else false.
                         answer(box->clickedButton() == box->button(yes));
                     });
    box->open();
    return box;
}

}  // namespace

QMessageBox* show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                          const QString& text) {
    QMessageBox* box = make_box(parent, icon, title, text, QMessageBox::Ok);
    box->open();
    return box;
}

QMessageBox* ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                        std::function<void(bool yes)> answer, QMessageBox::Icon icon) {
    return ask(parent, icon, title, text, QMessageBox::Yes, QMessageBox::No, std::move(answer));
}

QMessageBox* ask_ok_cancel(QWidget* parent, const QString& title, const QString& text,
                           std::function<void(bool ok)> answer, QMessageBox::Icon icon) {
    return ask(parent, icon, title, text, QMessageBox::Ok, QMessageBox::Cancel, std::move(answer));
}

QFileDialog* choose_path(QWidget* parent, QFileDialog::FileMode mode,
                         QFileDialog::AcceptMode accept, const QString& title, const QString& start,
                         const QString& filter, std::function<void(const QString& path)> answer) {
    auto* dialog = make_child<QFileDialog>(parent, title, start, filter);
    dialog->setObjectName("FileDialog");
    dialog->setFileMode(mode);
    dialog->setAcceptMode(accept);
    if (mode == QFileDialog::Directory) {
        // Qt heeds this option only in Directory mode, hence the check.
        dialog->setOption(QFileDialog::ShowDirsOnly);
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The signal comes only when a choice is accepted, so cancelling never reaches `answer`. As
    // with the questions, the parent as context ends the connection with the window.
    QObject::connect(dialog, &QFileDialog::fileSelected, parent != nullptr ? parent : dialog,
                     [answer = std::move(answer)](const QString& path) {
                         // Qt may send this signal with an empty path; callers can therefore rely
                         // on getting a non-empty one.
                         if (!path.isEmpty()) {
                             answer(path);
                         }
                     });
    dialog->open();
    return dialog;
}

}  // namespace panelora::ui
