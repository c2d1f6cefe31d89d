/*
 * Lets the user pick a command by typing, with the search field holding the keyboard focus
 * throughout. Each change of the text refills the list through the shared CommandFilter, while
 * eventFilter takes the arrow and Enter keys from the field and turns them into list moves or a
 * choice. Choosing and copying both act on selected_text(). The outcome is stored before the
 * dialog closes, because listeners of `finished` read it from result().
 */
#include "ui/viewer/command_search_dialog.hpp"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "core/formats/text.hpp"
#include "ui/common/widgets.hpp"

namespace panelora::ui {

CommandSearchDialog::CommandSearchDialog(QWidget* parent, const QString& title,
                                         const CommandFilter& filter)
    : QDialog(parent), _filter(filter) {
    setObjectName("CommandSearchDialog");
    setWindowTitle(title);
    resize(WIDTH, HEIGHT);
    setModal(true);

    auto* layout = make_child<QVBoxLayout>(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(8);

    _search = make_child<QLineEdit>(this);
    _search->setObjectName("SearchField");
    _search->setPlaceholderText("Type part of a command name, e.g. gear");
    _search->setClearButtonEnabled(true);
    // The filter sees a key before the field does, which is how Up, Down and Enter reach the list
    // although it has no focus.
    _search->installEventFilter(this);
    connect(_search, &QLineEdit::textChanged, this, [this] { filter_commands(); });
    layout->addWidget(_search);

    _list = make_child<QListWidget>(this);
    _list->setObjectName("CommandList");
    // The field keeps the focus, so typing always filters; a click still selects.
    _list->setFocusPolicy(Qt::NoFocus);
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Equal row heights spare the view measuring each row whenever the list is refilled.
    _list->setUniformItemSizes(true);
    connect(_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // choose() reads the selection, so the clicked row is made current first.
        _list->setCurrentItem(item);
        choose();
    });
    layout->addWidget(_list, 1);

    auto* hint = make_child<QLabel>(
        QString::fromUtf8("↑ ↓ move in the list · Enter chooses · Esc cancels"), this);
    set_role(*hint, "Muted");
    layout->addWidget(hint);

    auto* buttons = make_child<QHBoxLayout>();
    buttons->setSpacing(10);
    auto* copy = make_button(this, "CopyButton", "Copy", "Secondary");
    connect(copy, &QPushButton::clicked, this, [this] { copy_to_clipboard(); });
    buttons->addWidget(copy);
    buttons->addStretch(1);
    auto* cancel = make_button(this, "CancelButton", "Cancel", "Secondary");
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    buttons->addWidget(cancel);
    auto* select = make_button(this, "SelectButton", "Select", "Confirm");
    select->setDefault(true);
    connect(select, &QPushButton::clicked, this, [this] { choose(); });
    buttons->addWidget(select);
    layout->addLayout(buttons);

    // The field is still empty, so the list opens with the first names of the catalogue, up to
    // MATCH_LIMIT.
    filter_commands();
    _search->setFocus();
}

const std::optional<std::string>& CommandSearchDialog::result() const {
    return _result;
}

void CommandSearchDialog::choose() {
    std::string chosen = selected_text();
    if (chosen.empty()) {
        return;
    }
    // Set before accept(), which emits `finished`: a handler connected there reads result()
    // straight away.
    _result = std::move(chosen);
    accept();
}

void CommandSearchDialog::copy_to_clipboard() {
    const std::string text = selected_text();
    if (text.empty()) {
        return;
    }
    QGuiApplication::clipboard()->setText(qstr(text));
    show_message(this, QMessageBox::Information, "Copied", "Copied to clipboard:\n" + qstr(text));
}

// Cancel, Escape and closing the window end up here. The result is cleared before the base class
// emits `finished`, so a handler finds no command.
void CommandSearchDialog::reject() {
    _result.reset();
    QDialog::reject();
}

// Returning true keeps the key from the field and from the dialog, so Enter chooses once and does
// not also press the default button. Other keys go on to the field as normal typing.
bool CommandSearchDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _search && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Down:
                move_selection(1);
                return true;
            case Qt::Key_Up:
                move_selection(-1);
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                choose();
                return true;
            default:
                break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CommandSearchDialog::filter_commands() {
    const std::vector<std::size_t> matches = _filter.filter(_search->text().toStdString());
    // Clearing drops the selection too, so after each edit Enter takes the typed text until a row
    // is selected again.
    _list->clear();
    for (const std::size_t index : matches) {
        _list->addItem(qstr(_filter.name(index)));
    }
}

void CommandSearchDialog::move_selection(int step) {
    const int count = _list->count();
    if (count == 0) {
        return;
    }
    const int current = _list->currentRow();
    // With nothing selected, Up and Down both go to the first row. The ends do not wrap: in a list
    // of 3, Down on row 2 clamps 3 back to 2.
    const int row = current < 0 ? 0 : std::clamp(current + step, 0, count - 1);
    _list->setCurrentRow(row);
    _list->scrollToItem(_list->item(row));
}

std::string CommandSearchDialog::selected_text() const {
    const QList<QListWidgetItem*> selected = _list->selectedItems();
    if (!selected.isEmpty()) {
        return selected.front()->text().toStdString();
    }
    return std::string(core::trim(_search->text().toStdString()));
}

}  // namespace panelora::ui
