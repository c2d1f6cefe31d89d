#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>

#include "ui/viewer/command_filter.hpp"

class QLineEdit;
class QListWidget;

namespace panelora::ui {

// "Search Command": picks an X-Plane command by typing part of its name. Keyboard first: the
// field keeps the focus, each key filters the list at once, Up and Down move in the list, Enter
// chooses the selected command (or, with none selected, the typed text), Escape cancels. Modal to
// its parent's window, opened with open(): `finished` tells when it is done, and `result()` then
// holds the choice.
//
// Threads: UI thread only; `filter` must outlive the dialog.
class CommandSearchDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int WIDTH = 500;
    static constexpr int HEIGHT = 400;

    explicit CommandSearchDialog(QWidget* parent,
                                 const QString& title = QStringLiteral("Search Command"),
                                 const CommandFilter& filter = catalogue_command_filter());

    // The chosen command: absent until one is chosen, and after a cancel. (QDialog's own result
    // code stays reachable as QDialog::result().)
    const std::optional<std::string>& result() const;

    // Enter, the "Select" button, a double click: takes the selected command, or else the trimmed
    // typed text, and closes. With neither there is nothing to choose and the dialog stays.
    void choose();
    // The "Copy" button: the selected command, or else the typed text, to the clipboard.
    void copy_to_clipboard();

    void reject() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void filter_commands();
    void move_selection(int step);
    // What Enter and Copy act on: the selected command, or else the trimmed typed text.
    std::string selected_text() const;

    const CommandFilter& _filter;
    std::optional<std::string> _result;
    QLineEdit* _search = nullptr;
    QListWidget* _list = nullptr;
};

}  // namespace panelora::ui
