// The application's own update check and the version line it drives.
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QUrl>

#include "addons/update_check.hpp"
#include "core/runtime/logger.hpp"
#include "ui/addons/addon_panel_rules.hpp"
#include "ui/common/widgets.hpp"
#include "ui/main_window/desktop_session.hpp"
#include "ui/main_window/main_window.hpp"

namespace panelora::ui {

// The check runs on a worker, and its answer comes back with this window as receiver, because both
// show_ methods touch widgets. `config` is captured by reference, so the session's config has to
// outlive a check that is still running.
void ServerGUI::check_for_updates() {
    _session.handover().run(
        this,
        [&config = _session.config()](const std::stop_token& stop) {
            return addons::run_update_check(config, stop);
        },
        [this](const addons::UpdateCheckResult& result) {
            // Any other kind of result leaves the version line as it was.
            if (result.kind == addons::UpdateCheckResult::Kind::update_available) {
                show_update_available(result.latest_version);
            } else if (result.kind == addons::UpdateCheckResult::Kind::up_to_date) {
                show_up_to_date();
            }
        });
}

void ServerGUI::show_update_available(const std::string& new_version) {
    _version->setText(qstr("UPDATE AVAILABLE: " + new_version + " (Click here to download)"));
    _version->setStyleSheet("color: #00ff00; font-weight: bold;");
    _version->setCursor(Qt::PointingHandCursor);
    // One filter serves repeated notices; a second notice only rewrites the text. The filter reads
    // the address at click time, and an empty address makes the click do nothing.
    if (_version_click == nullptr) {
        _version_click = make_child<ClickFilter>(
            [this] {
                const std::string& url = _session.config().deployment.DOWNLOAD_URL;
                if (!url.empty()) {
                    QDesktopServices::openUrl(QUrl(qstr(url)));
                }
            },
            _version);
        _version->installEventFilter(_version_click);
    }
    if (!isVisible()) {
        restore_window();
    }
}

void ServerGUI::show_up_to_date() {
    _version->setText(qstr("Version: " + _session.config().VERSION + " - Up to date"));
    _version->setStyleSheet("color: #aaaaaa;");
    _version->unsetCursor();
    if (_version_click != nullptr) {
        _version->removeEventFilter(_version_click);
        // Deletion waits for the event loop, since the filter may still be handling an event. The
        // null pointer lets a later notice install a new one.
        _version_click->deleteLater();
        _version_click = nullptr;
    }
}

}  // namespace panelora::ui
