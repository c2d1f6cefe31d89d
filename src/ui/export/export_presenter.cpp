#include "ui/export/export_presenter.hpp"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/platform/paths.hpp"
#include "ui/common/widgets.hpp"

namespace panelora::ui {

layouts::ExportOptions desktop_export_options(
    const core::Config& config,
    std::function<std::optional<std::filesystem::path>()> resolve_xplane_path,
    std::function<void(const std::string& url)> open_url) {
    layouts::ExportOptions options;
    const std::filesystem::path data = config.APP_DATA_DIR.empty()
                                           ? core::get_app_data_path()
                                           : std::filesystem::path(config.APP_DATA_DIR);
    options.working_dir = data / "exports";
    options.resolve_xplane_path = std::move(resolve_xplane_path);
    options.open_folder = [open_url = std::move(open_url)](const std::filesystem::path& folder) {
        const QUrl url = QUrl::fromLocalFile(qstr(folder.string()));
        if (open_url) {
            open_url(url.toString().toStdString());
        } else {
            QDesktopServices::openUrl(url);
        }
    };
    return options;
}

ExportWindow::ExportWindow(ExportWindowDeps deps)
    : _deps(std::move(deps)),
      _gate(std::make_shared<GuiGate>(_deps.gui_queue)),
      _pictures(_deps.link) {}

ExportWindow::~ExportWindow() {
    shutdown();
}

void ExportWindow::shutdown() {
    _manager.reset();
    _gate->close();
    close_progress();
}

void ExportWindow::start_export() {
    if (_manager && !_manager->idle()) {
        return;  // one export at a time; its window or question is up
    }
    // The last manager has nothing left to wait for, so dropping it does not block.
    _manager.reset();
    _manager = std::make_unique<layouts::ExportManager>(_deps.config, _deps.state, _deps.workers,
                                                        _pictures, *this, _deps.options);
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
    _gate->post(std::move(action));
}

void ExportWindow::show_progress() {
    if (_window) {
        _window->progress->setValue(0);
    } else {
        _window = make_child<ExportProgressWindow>(&_deps.parent, [this] { _cancel(); });
        const QWidget& parent = _deps.parent;
        if (parent.isVisible()) {
            const QPoint centre = parent.mapToGlobal(parent.rect().center());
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
        _window->lbl_status->setText(qstr(text));
    }
}

void ExportWindow::set_progress(double fraction) {
    if (_window) {
        const double clamped = std::clamp(fraction, 0.0, 1.0);
        _window->progress->setValue(
            static_cast<int>(std::lround(clamped * ExportProgressWindow::BAR_STEPS)));
    }
}

void ExportWindow::show_error(const std::string& title, const std::string& text) {
    show_message(&_deps.parent, QMessageBox::Critical, qstr(title), qstr(text));
}

void ExportWindow::show_info(const std::string& title, const std::string& text) {
    show_message(&_deps.parent, QMessageBox::Information, qstr(title), qstr(text));
}

void ExportWindow::ask_yes_no(const std::string& title, const std::string& text,
                              std::function<void(bool yes)> answer) {
    auto* box = make_child<QMessageBox>(QMessageBox::Question, qstr(title), qstr(text),
                                        QMessageBox::Yes | QMessageBox::No, &_deps.parent);
    // The question carries the aircraft's name: never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the box counts as its escape button, "No".
    QObject::connect(box, &QMessageBox::finished, box, [box, answer = std::move(answer)](int) {
        answer(box->clickedButton() == box->button(QMessageBox::Yes));
    });
    box->open();
}

}  // namespace panelora::ui
