#pragma once

#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>

class QLabel;
class QPushButton;

namespace panelora::ui {

// Creates a widget (or any QObject) that its Qt parent owns and deletes; `args` end with the
// parent. The one place where the windows allocate their parts.
template <typename T, typename... Args>
T* make_child(Args&&... args) {
    return new T(std::forward<Args>(args)...);  // NOLINT(cppcoreguidelines-owning-memory)
}

inline QString qstr(const std::string& text) {
    return QString::fromStdString(text);
}

// How the theme draws a widget ("Panel", "PanelTitle", "Danger", ...): a property of its own, so
// that the object name stays free to say which widget it is (tests find widgets by it).
inline void set_role(QWidget& widget, const char* role) {
    widget.setProperty("role", role);
}

// A push button named `name` with `text` (UTF-8), drawn as `role` when given. It never becomes a
// dialog's default button by having the focus: Enter stays with what the dialog makes default.
QPushButton* make_button(QWidget* parent, const char* name, const char* text,
                         const char* role = nullptr);

// Shows `text` in `style`, touching only what changed: a new style sheet makes Qt lay the label
// out again, and the status lines are set every second.
void set_label(QLabel& label, const std::string& text, const QString& style);

// Calls `on_click` when the mouse button is released over the widget it watches (installed as
// its event filter): a label that acts as a button.
class ClickFilter : public QObject {
  public:
    ClickFilter(std::function<void()> on_click, QObject* parent)
        : QObject(parent), _on_click(std::move(on_click)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease && _on_click) {
            _on_click();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> _on_click;
};

// The dialogs below never block their caller: each lives on the heap as a child of `parent`,
// opens with open() (modal to `parent`'s window, which keeps running), deletes itself when closed,
// and hands its answer to `answer` only while `parent` exists. A window that can close itself
// (a lost link, a finished store call) may use them; none of them runs an event loop of its own.

// A message box. Its text is plain text, never markup.
QMessageBox* show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                          const QString& text);
// A question with the answers yes (true) and no; closing it answers no.
QMessageBox* ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                        std::function<void(bool yes)> answer,
                        QMessageBox::Icon icon = QMessageBox::Question);
// A question with OK (true) and Cancel.
QMessageBox* ask_ok_cancel(QWidget* parent, const QString& title, const QString& text,
                           std::function<void(bool ok)> answer,
                           QMessageBox::Icon icon = QMessageBox::Warning);
// A file or folder picker (the platform's where it has one); `answer` gets the chosen path, and
// nothing happens when the user cancels.
QFileDialog* choose_path(QWidget* parent, QFileDialog::FileMode mode,
                         QFileDialog::AcceptMode accept, const QString& title, const QString& start,
                         const QString& filter, std::function<void(const QString& path)> answer);

}  // namespace panelora::ui
