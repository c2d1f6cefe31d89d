#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/config.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/settings_store.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "service/server/server.hpp"
#include "support/service_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "ui/main_window/main_window.hpp"

namespace panelora::test {

// Lets the UI thread run (timers, the queue, paint) until `condition` holds or time is up.
template <typename Condition>
bool pump_until(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const Deadline deadline(timeout);
    while (!condition()) {
        if (deadline.left().count() == 0) {
            return condition();
        }
        QTest::qWait(10);
    }
    return true;
}

// The message boxes open over `parent`, newest last.
inline std::vector<QMessageBox*> message_boxes(QWidget& parent) {
    std::vector<QMessageBox*> boxes;
    for (QMessageBox* box : parent.findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly)) {
        if (box->isVisible()) {
            boxes.push_back(box);
        }
    }
    return boxes;
}

// The real main window over the real service on loopback: X-Plane's process played by scripted
// probes, X-Plane's UDP port by a FakeXplane, the log captured into the window's queue, every
// file in a temporary folder.
class DesktopFixture : public testing::Test {
  protected:
    DesktopFixture() {
        config = loopback_config(xplane.port());
        config.SUBSCRIPTION_REFRESH_SECONDS = 0.2;
        config.APP_DATA_DIR = (dir / "appdata").string();
        config.XPLANE_PATH_OVERRIDE = (dir / "X-Plane 12").string();
    }
    ~DesktopFixture() override {
        window.reset();  // stops the service and joins its thread
        service.reset();
        workers.stop(std::chrono::milliseconds(100));
    }

    // Builds the window (after a test has set up settings) and waits until the service listens.
    ui::ServerGUI& open_window(bool show = true) {
        service =
            std::make_unique<service::Service>(config, state, settings, workers, probes.probes());
        ui::ServerGUIDeps deps{.config = config,
                               .state = state,
                               .settings = settings,
                               .workers = workers,
                               .log_queue = log_queue,
                               .service = *service,
                               .probes = probes.probes()};
        deps.local_ip = [] { return std::string("192.0.2.10"); };
        deps.autostart_entry = dir / "autostart" / "panelora-server.desktop";
        deps.machine_id_file = dir / "machine-id";
        deps.exit_event_loop = [this](int code) { exit_code = code; };
        deps.confirm_install = [](QWidget*) { return true; };
        deps.open_url = [this](const std::string& url) { opened_urls.push_back(url); };
        deps.choose_viewer_command = choose_viewer_command;
        deps.ask_yes_no = ask_yes_no;
        deps.layout_editor_choices = layout_editor_choices;
        deps.addon_temp_dir = dir / "tmp";
        std::filesystem::create_directories(deps.addon_temp_dir);
        window = std::make_unique<ui::ServerGUI>(std::move(deps));
        if (show) {
            window->show_at_start();
        }
        EXPECT_TRUE(pump_until([this] { return service->ws_port() != 0; }));
        return *window;
    }

    TempDir dir;
    core::Config config;
    core::State state;
    core::LogQueue log_queue;
    core::QueueLogger capture{
        core::LogCaptureOptions{&state.DEBUG_MODE, dir / "logs", nullptr, &log_queue}};
    core::LogCaptureInstallation installed{capture};
    core::JsonFileSettingsStore settings{dir / "settings.json"};
    ScriptedProbes probes;
    FakeXplane xplane;
    core::WorkerPool workers{{.threads = 2, .queue_limit = 64}};
    std::unique_ptr<service::Service> service;
    std::unique_ptr<ui::ServerGUI> window;
    std::optional<int> exit_code;
    std::vector<std::string> opened_urls;
    // The desktop viewers' learn-mode answer (empty: the real dialog).
    std::function<std::optional<std::string>(QWidget*)> choose_viewer_command;
    // The database viewer's yes/no answers (empty: question boxes).
    ui::AskYesNo ask_yes_no;
    // The layout editor's answers (empty ones: its dialogs).
    ui::LayoutEditorChoices layout_editor_choices;
};

}  // namespace panelora::test
