// The whole desktop front end as main runs it: "Exit Application" ends the event loop with 0,
// the service stops, and once the caller has stopped the workers no thread of the program is left.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "core/runtime/logger.hpp"
#include "support/service_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_client.hpp"
#include "ui/main_window/desktop.hpp"
#include "ui/main_window/main_window.hpp"

namespace panelora::test {
namespace {

std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

TEST(DesktopShutdownTest, ExitApplicationEndsWithZeroAndNoThreadLeft) {
    const std::size_t threads_before = thread_count();
    int code = -1;
    bool deferred_ran = false;
    bool service_answered = false;
    {
        TempDir dir;
        core::Config config = loopback_config();
        config.APP_DATA_DIR = (dir / "appdata").string();
        core::State state;
        core::LogQueue log_queue;
        core::QueueLogger capture(
            core::LogCaptureOptions{&state.DEBUG_MODE, dir / "logs", nullptr, &log_queue});
        const core::LogCaptureInstallation installed(capture);
        core::JsonFileSettingsStore settings(dir / "settings.json");
        ScriptedProbes probes;
        core::WorkerPool workers({.threads = 4, .queue_limit = 64});

        QTimer driver;
        code = ui::run_desktop(
            {.config = config,
             .state = state,
             .settings = settings,
             .workers = workers,
             .log_queue = log_queue,
             .deferred_startup = [&](const xplane::XplaneInstallation&) { deferred_ran = true; },
             .probes = probes.probes(),
             .local_ip = [] { return std::string("192.0.2.10"); },
             .autostart_entry = dir / "autostart.desktop",
             .machine_id_file = dir / "machine-id",
             .on_window =
                 [&](ui::Desktop& desktop) {
                     ui::ServerGUI& window = desktop.window();
                     // Once the service is up and the deferred start-up ran, a
                     // tablet checks that it answers, then the user quits.
                     QObject::connect(&driver, &QTimer::timeout, [&] {
                         // The QR code carries the port once the service
                         // listens (http://<address>:<port>/).
                         std::string address = window.qr_text();
                         if (address.ends_with('/')) {
                             address.pop_back();
                         }
                         if (!deferred_ran || address.empty() || address.ends_with(":0")) {
                             return;
                         }
                         driver.stop();
                         WsTestClient tablet(static_cast<std::uint16_t>(
                             std::stoi(address.substr(address.rfind(':') + 1))));
                         service_answered = tablet.next_json().has_value();
                         QTest::mouseClick(window.findChild<QPushButton*>("ExitApplication"),
                                           Qt::LeftButton);
                     });
                     driver.start(20);
                 }});
        workers.stop(std::chrono::milliseconds(250));
        EXPECT_FALSE(state.SERVER_RUNNING);
    }
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(deferred_ran);
    EXPECT_TRUE(service_answered);
    EXPECT_EQ(thread_count(), threads_before);
}

}  // namespace
}  // namespace panelora::test
