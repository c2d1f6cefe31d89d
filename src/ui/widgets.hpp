#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>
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

// A message box over `parent` that does not block the caller: the UI keeps running while it is
// open, and it deletes itself when closed.
QMessageBox* show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                          const QString& text);

}  // namespace panelora::ui
