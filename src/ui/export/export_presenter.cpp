#include "ui/export/export_presenter.hpp"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>
#include <utility>

#include "ui/common/widgets.hpp"
#include "ui/main_window/desktop_session.hpp"

namespace panelora::ui {

layouts::ExportOptions desktop_export_options(DesktopSession& session) {
    layouts::ExportOptions options;
    options.working_dir = session.app_data_dir() / "exports";
    const xplane::XplaneInstallation& installation = session.port().installation();
    options.resolve_xplane_path = [&installation] { return installation.resolve_xplane_path(); };
    options.open_folder = [](const std::filesystem::path& folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(qstr(folder.string())));
    };
    return options;
}

ExportWindow::ExportWindow(DesktopSession& session, QWidget& parent,
                           std::optional<layouts::ExportOptions> options)
    : _session(session),
      _parent(parent),
      _options(options ? std::move(*options) : desktop_export_options(session)) {}

ExportWindow::~ExportWindow() {
    shutdown();
}

void ExportWindow::shutdown() {
    _manager.reset();
    close_progress();
}

void ExportWindow::start_export() {
    if (_manager && !_manager->idle()) {
        return;  // one export at a time; its window or question is up
    }
    // The last manager has nothing left to wait for, so dropping it does not block.
    _manager.reset();
    _manager = std::make_unique<layouts::ExportManager>(
        _session.config(), _session.state(), _session.handover().workers(),
        _session.port().link().picture_source(), *this, _options);
    _manager->start_export();
}

void ExportWindow::_cancel() {
    // The window closes and deletes itself; a show from now on makes a new one.
    _window = nullptr;
    if (_manager) {
        _manager->cancel_export();
    }
}

void ExportWindow::post(std::function<void()> action) {
    _session.handover().post(_guard, std::move(action));
}

void ExportWindow::show_progress() {
    if (_window) {
        _window->set_progress(0);
    } else {
        _window = make_child<ExportProgressWindow>(&_parent, [this] { _cancel(); });
        if (_parent.isVisible()) {
            const QPoint centre = _parent.mapToGlobal(_parent.rect().center());
            _window->move(
                centre - QPoint(ExportProgressWindow::WIDTH / 2, ExportProgressWindow::HEIGHT / 2));
        }
        _window->show();
    }
    _window->raise();
    _window->activateWindow();
}

void ExportWindow::close_progress() {
    // Forgotten at once: a show that follows before the deletion makes a new window.
    ExportProgressWindow* window = _window.data();
    _window = nullptr;
    if (window != nullptr) {
        window->hide();  // no close event: closing by the export is no cancel
        window->deleteLater();
    }
}

void ExportWindow::set_status(const std::string& text) {
    if (_window) {
        _window->set_status(qstr(text));
    }
}

void ExportWindow::set_progress(double fraction) {
    if (_window) {
        _window->set_progress(fraction);
    }
}

void ExportWindow::show_error(const std::string& title, const std::string& text) {
    show_message(&_parent, QMessageBox::Critical, qstr(title), qstr(text));
}

void ExportWindow::show_info(const std::string& title, const std::string& text) {
    show_message(&_parent, QMessageBox::Information, qstr(title), qstr(text));
}

void ExportWindow::ask_yes_no(const std::string& title, const std::string& text,
                              std::function<void(bool yes)> answer) {
    ui::ask_yes_no(&_parent, qstr(title), qstr(text), std::move(answer));
}

}  // namespace panelora::ui
