#include "ui/common/critical_error.hpp"

#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "core/platform/os_services.hpp"

namespace panelora::ui {

namespace {

// Qt's message handler is a plain function: the handler it replaces is kept here.
QtMessageHandler& previous_handler() {
    static QtMessageHandler handler = nullptr;
    return handler;
}

void on_toolkit_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        if (const QtMessageHandler previous = previous_handler()) {
            previous(type, context, text);
        }
        return;
    }
    const std::string message = critical_error_text(text.toStdString());
    std::cerr << message << std::endl;
    core::platform::show_error_box(CRITICAL_ERROR_TITLE, message);
    // The toolkit cannot go on after a fatal message (it would abort next), and nothing of the
    // program's own has started yet that an orderly exit could end.
    std::_Exit(1);
}

}  // namespace

ToolkitStartGuard::ToolkitStartGuard() {
    previous_handler() = qInstallMessageHandler(on_toolkit_message);
}

ToolkitStartGuard::~ToolkitStartGuard() {
    qInstallMessageHandler(previous_handler());
    previous_handler() = nullptr;
}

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
        QMessageBox box(QMessageBox::Critical, CRITICAL_ERROR_TITLE, QString::fromStdString(text),
                        QMessageBox::Ok);
        box.setObjectName("CriticalError");
        box.exec();
    } catch (...) {
        // Showing the box is a courtesy; the text is on standard error already.
    }
}

}  // namespace panelora::ui
