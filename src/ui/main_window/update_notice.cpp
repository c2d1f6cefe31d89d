// The application's own update check and the version line it drives.
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QUrl>
#include <stop_token>

#include "core/http_client.hpp"
#include "core/logger.hpp"
#include "ui/addon_rules.hpp"
#include "ui/server_gui.hpp"
#include "ui/widgets.hpp"

namespace panelora::ui {

namespace {

// The version document is a few dozen bytes; anything far larger is no version document.
constexpr std::uint64_t MAX_DOCUMENT_BYTES = 64 * 1024;
constexpr auto CHECK_TIMEOUT = std::chrono::seconds(5);

}  // namespace

UpdateCheckResult fetch_update_check(const core::Config& config, const std::stop_token& stop) {
    core::HttpOptions options;
    options.ca_bundle = config.CA_BUNDLE;
    options.user_agent = "Panelora-Server/" + config.VERSION;
    options.connect_timeout = CHECK_TIMEOUT;
    options.stall_timeout = CHECK_TIMEOUT;
    options.total_timeout = CHECK_TIMEOUT;
    options.max_body_bytes = MAX_DOCUMENT_BYTES;
    options.stop = stop;
    const core::HttpResult answer =
        core::HttpClient(std::move(options)).get(config.deployment.UPDATE_JSON_URL);
    switch (answer.outcome) {
        case core::HttpOutcome::ok:
        case core::HttpOutcome::http_error:
            return evaluate_update_document(answer.status, answer.body, "", config.VERSION);
        default:
            return evaluate_update_document(0, "", answer.error, config.VERSION);
    }
}

UpdateCheckResult run_update_check(const core::Config& config, const std::stop_token& stop) {
    if (config.deployment.UPDATE_JSON_URL.empty()) {
        core::log("UPDATE_JSON_URL is not set in the deployment file; no update check.");
        return {UpdateCheckResult::Kind::ignored, "", ""};
    }
    core::log("Checking for updates...");
    UpdateCheckResult result = fetch_update_check(config, stop);
    if (!result.log_line.empty()) {
        core::log(result.log_line);
    }
    return result;
}

void ServerGUI::check_for_updates() {
    _tasks.post([this](const std::stop_token& stop) {
        const UpdateCheckResult result = run_update_check(_deps.config, stop);
        if (result.kind == UpdateCheckResult::Kind::update_available) {
            _gui_queue.post(
                [this, latest = result.latest_version] { show_update_available(latest); });
        } else if (result.kind == UpdateCheckResult::Kind::up_to_date) {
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
