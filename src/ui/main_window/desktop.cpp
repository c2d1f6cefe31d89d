#include "ui/main_window/desktop.hpp"

#include <QApplication>
#include <stdexcept>

#include "ui/common/theme.hpp"
#include "ui/common/widgets.hpp"
#include "ui/main_window/desktop_session.hpp"
#include "ui/main_window/main_window.hpp"
#include "ui/main_window/tool_windows.hpp"
#include "ui/view_panels/view_panels_menu.hpp"

namespace panelora::ui {

Desktop::Desktop(const DesktopOptions& options)
    : _session(std::make_unique<DesktopSession>(options)),
      _window(std::make_unique<ServerGUI>(*_session)),
      _tools(std::make_unique<ToolWindows>(*_session, *_window)) {
    _view_tools = make_child<ViewTools>(*_session, *_tools, *_window);
    QObject::connect(_window.get(), &ServerGUI::view_panels_requested, _view_tools,
                     &ViewTools::open_view_menu);
    QObject::connect(_window.get(), &ServerGUI::launch_requested, _view_tools,
                     &ViewTools::launch_xplane);
    // The tool windows go first, while the window, the queue and the service are all there.
    QObject::connect(_window.get(), &ServerGUI::quitting, _tools.get(), &ToolWindows::close_all);
    _session->start();
}

Desktop::~Desktop() {
    _tools->close_all();
    _tools.reset();
    _window.reset();
    _session->shutdown();
}

void Desktop::show_at_start() {
    _window->show_at_start();
}

int run_desktop(const DesktopOptions& options) {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr) {
        throw std::logic_error("the desktop front end needs a QApplication");
    }
    apply_dark_theme(*application);
    // Hidden to the tray is not closed: only the quit action ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    int code = 0;
    {
        Desktop desktop(options);
        desktop.show_at_start();
        if (options.on_window) {
            options.on_window(desktop);
        }
        code = QApplication::exec();
    }
    return code;
}

}  // namespace panelora::ui
