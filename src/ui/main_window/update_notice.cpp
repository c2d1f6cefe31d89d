// The application's own update check and the version line it drives.
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QUrl>
#include <stop_token>

#include "addons/update_check.hpp"
#include "core/runtime/logger.hpp"
#include "ui/addons/addon_panel_rules.hpp"
#include "ui/common/widgets.hpp"
#include "ui/main_window/main_window.hpp"

namespace panelora::ui {

void ServerGUI::check_for_updates() {
    _tasks.post([this](const std::stop_token& stop) {
        const addons::UpdateCheckResult result = addons::run_update_check(_deps.config, stop);
        if (result.kind == addons::UpdateCheckResult::Kind::update_available) {
            _gui_queue.post(
                [this, latest = result.latest_version] { show_update_available(latest); });
        } else if (result.kind == addons::UpdateCheckResult::Kind::up_to_date) {
            _gui_queue.post([this] { show_up_to_date(); });
        }
    });
}

void ServerGUI::show_update_available(const std::string& new_version) {
    lbl_version->setText(qstr("UPDATE AVAILABLE: " + new_version + " (Click here to download)"));
    lbl_version->setStyleSheet("color: #00ff00; font-weight: bold;");
    lbl_version->setCursor(Qt::PointingHandCursor);
    if (_version_click == nullptr) {
        _version_click = make_child<ClickFilter>(
            [this] {
                const std::string& url = _deps.config.deployment.DOWNLOAD_URL;
                if (url.empty()) {
                    return;
                }
                if (_deps.open_url) {
                    _deps.open_url(url);
                } else {
                    QDesktopServices::openUrl(QUrl(qstr(url)));
                }
            },
            lbl_version);
        lbl_version->installEventFilter(_version_click);
    }
    if (!isVisible()) {
        _restore_window();
    }
}

void ServerGUI::show_up_to_date() {
    lbl_version->setText(qstr("Version: " + _deps.config.VERSION + " - Up to date"));
    lbl_version->setStyleSheet("color: #aaaaaa;");
    lbl_version->unsetCursor();
    if (_version_click != nullptr) {
        lbl_version->removeEventFilter(_version_click);
        _version_click->deleteLater();
        _version_click = nullptr;
    }
}

}  // namespace panelora::ui
