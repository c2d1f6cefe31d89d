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

    entry_search = make_child<QLineEdit>(this);
    entry_search->setPlaceholderText("Type part of a command name, e.g. gear");
    entry_search->setClearButtonEnabled(true);
    entry_search->installEventFilter(this);
    connect(entry_search, &QLineEdit::textChanged, this, [this] { filter_commands(); });
    layout->addWidget(entry_search);

    list_commands = make_child<QListWidget>(this);
    // The field keeps the focus, so typing always filters; a click still selects.
    list_commands->setFocusPolicy(Qt::NoFocus);
    list_commands->setSelectionMode(QAbstractItemView::SingleSelection);
    list_commands->setUniformItemSizes(true);
    connect(list_commands, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        list_commands->setCurrentItem(item);
        choose();
    });
    layout->addWidget(list_commands, 1);

    auto* hint = make_child<QLabel>(
        QString::fromUtf8("↑ ↓ move in the list · Enter chooses · Esc cancels"), this);
    hint->setObjectName("Muted");
    layout->addWidget(hint);

    auto* buttons = make_child<QHBoxLayout>();
    buttons->setSpacing(10);
    btn_copy = make_child<QPushButton>("Copy", this);
    btn_copy->setObjectName("Secondary");
    btn_copy->setAutoDefault(false);
    connect(btn_copy, &QPushButton::clicked, this, [this] { copy_to_clipboard(); });
    buttons->addWidget(btn_copy);
    buttons->addStretch(1);
    btn_cancel = make_child<QPushButton>("Cancel", this);
    btn_cancel->setObjectName("Secondary");
    btn_cancel->setAutoDefault(false);
    connect(btn_cancel, &QPushButton::clicked, this, [this] { reject(); });
    buttons->addWidget(btn_cancel);
    btn_select = make_child<QPushButton>("Select", this);
    btn_select->setObjectName("Confirm");
    btn_select->setDefault(true);
    connect(btn_select, &QPushButton::clicked, this, [this] { choose(); });
    buttons->addWidget(btn_select);
    layout->addLayout(buttons);

    filter_commands();
    entry_search->setFocus();
}

const std::optional<std::string>& CommandSearchDialog::result() const {
    return _result;
}

void CommandSearchDialog::choose() {
    std::string chosen = selected_text();
    if (chosen.empty()) {
        return;
    }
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

void CommandSearchDialog::reject() {
    _result.reset();
    QDialog::reject();
}

bool CommandSearchDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == entry_search && event->type() == QEvent::KeyPress) {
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
    const std::vector<std::size_t> matches = _filter.filter(entry_search->text().toStdString());
    list_commands->clear();
    for (const std::size_t index : matches) {
        list_commands->addItem(qstr(_filter.name(index)));
    }
}

void CommandSearchDialog::move_selection(int step) {
    const int count = list_commands->count();
    if (count == 0) {
        return;
    }
    const int current = list_commands->currentRow();
    const int row = current < 0 ? 0 : std::clamp(current + step, 0, count - 1);
    list_commands->setCurrentRow(row);
    list_commands->scrollToItem(list_commands->item(row));
}

std::string CommandSearchDialog::selected_text() const {
    const QList<QListWidgetItem*> selected = list_commands->selectedItems();
    if (!selected.isEmpty()) {
        return selected.front()->text().toStdString();
    }
    return std::string(core::trim(entry_search->text().toStdString()));
}

}  // namespace panelora::ui
