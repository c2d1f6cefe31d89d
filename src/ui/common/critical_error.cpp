#include "ui/common/critical_error.hpp"

#include <QApplication>
#include <QMessageBox>
#include <memory>

namespace panelora::ui {

std::string critical_error_text(const std::string& what) {
    return "Critical Error:\n" + what;
}

void show_critical_error(const std::string& text) {
    try {
        // The failure may have come before the application object existed, or after it ended.
        int argc = 1;
        char name[] = "panelora-server";
        char* argv[] = {name, nullptr};
        std::unique_ptr<QApplication> own;
        if (QCoreApplication::instance() == nullptr) {
            own = std::make_unique<QApplication>(argc, argv);
        }
        QMessageBox box(QMessageBox::Critical, "Panelora Server Error",
                        QString::fromStdString(text), QMessageBox::Ok);
        box.setObjectName("CriticalError");
        box.exec();
    } catch (...) {
        // Showing the box is a courtesy; the text is on standard error already.
    }
}

}  // namespace panelora::ui
