#pragma once

#include <QEvent>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>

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

// A message box over `parent` that does not block the caller: the UI keeps running while it is
// open, and it deletes itself when closed. Its text is plain text, never markup.
QMessageBox* show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                          const QString& text);

}  // namespace panelora::ui
