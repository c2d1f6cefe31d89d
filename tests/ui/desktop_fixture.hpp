#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/configuration/config.hpp"
#include "core/configuration/settings_store.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "support/fake_xplane.hpp"
#include "support/service_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "ui/main_window/desktop.hpp"
#include "ui/main_window/desktop_session.hpp"
#include "ui/main_window/main_window.hpp"
#include "ui/main_window/tool_windows.hpp"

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

// The child of `parent` with this object name; the test fails (throws) without one.
template <typename T = QWidget>
T& child(const QObject& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromUtf8(name));
    if (found == nullptr) {
        throw std::runtime_error(std::string("no child named ") + name);
    }
    return *found;
}

// The visible widget of type T named `name`, anywhere in the application, once it shows; null when
// none shows in time.
template <typename T = QWidget>
T* shown(const char* name, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    T* found = nullptr;
    pump_until(
        [&] {
            for (QWidget* widget : QApplication::allWidgets()) {
                if (widget->objectName() == QLatin1String(name) && widget->isVisible()) {
                    if (auto* typed = qobject_cast<T*>(widget)) {
                        found = typed;
                        return true;
                    }
                }
            }
            return false;
        },
        timeout);
    return found;
}

inline void click(const QObject& parent, const char* button) {
    QTest::mouseClick(&child<QAbstractButton>(parent, button), Qt::LeftButton);
}

// The message boxes open over `parent`, newest last.
inline std::vector<QMessageBox*> message_boxes(const QWidget& parent) {
    std::vector<QMessageBox*> boxes;
    for (QMessageBox* box : parent.findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly)) {
        if (box->isVisible()) {
            boxes.push_back(box);
        }
    }
    return boxes;
}

// Waits for the box titled `title` over `parent` and answers it with `button`.
inline bool answer_box(const QWidget& parent, const QString& title,
                       QMessageBox::StandardButton button) {
    QMessageBox* found = nullptr;
    const bool shown = pump_until([&] {
        for (QMessageBox* box : message_boxes(parent)) {
            if (box->windowTitle() == title) {
                found = box;
            }
        }
        return found != nullptr;
    });
    if (shown) {
        found->button(button)->click();
    }
    return shown;
}

// Answers the panel-type question, wherever it opened, with the button `type`.
inline bool choose_panel_type(const char* type) {
    QWidget* dialog = shown("PanelTypeDialog");
    if (dialog == nullptr) {
        return false;
    }
    click(*dialog, type);
    return true;
}

// Waits for a file dialog over `parent` and chooses `path` in it.
inline bool choose_in_file_dialog(const QWidget& parent, const QString& path) {
    QFileDialog* dialog = nullptr;
    const bool shown = pump_until([&] {
        dialog = parent.findChild<QFileDialog*>("FileDialog");
        return dialog != nullptr && dialog->isVisible();
    });
    if (shown) {
        dialog->selectFile(path);
        Q_EMIT dialog->fileSelected(path);
        dialog->close();
    }
    return shown;
}

// What the desktop hands to the default browser or file browser while it lives: nothing leaves
// the test, and the test sees every address.
class OpenedUrls : public QObject {
    Q_OBJECT

  public:
    OpenedUrls() {
        for (const char* scheme : {"http", "https", "file"}) {
            QDesktopServices::setUrlHandler(scheme, this, "open");
        }
    }
    ~OpenedUrls() override {
        for (const char* scheme : {"http", "https", "file"}) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
    }
    std::vector<std::string> urls;

  public Q_SLOTS:
    void open(const QUrl& url) { urls.push_back(url.toString().toStdString()); }
};

// What a desktop test builds the desktop on, whatever its settings store and probes: a temporary
// folder for every file, the configuration of a service on loopback whose X-Plane is a
// FakeXplane, the state, the captured log and the workers.
class DesktopGround : public testing::Test {
  protected:
    DesktopGround() {
        config = loopback_config(xplane.port());
        config.APP_DATA_DIR = (dir / "appdata").string();
        config.XPLANE_PATH_OVERRIDE = (dir / "X-Plane 12").string();
    }

    TempDir dir;
    core::Config config;
    core::State state;
    core::LogQueue log_queue;
    core::QueueLogger capture{
        core::LogCaptureOptions{&state.DEBUG_MODE, dir / "logs", nullptr, &log_queue}};
    core::LogCaptureInstallation installed{capture};
    FakeXplane xplane;
    core::WorkerPool workers{{.threads = 2, .queue_limit = 64}};
};

// The whole desktop as the program puts it together (session, main window, tool windows, view
// tools) over the real service on loopback: X-Plane's process played by scripted probes, the
// settings in a file of the temporary folder.
class DesktopFixture : public DesktopGround {
  protected:
    DesktopFixture() { config.SUBSCRIPTION_REFRESH_SECONDS = 0.2; }
    ~DesktopFixture() override {
        desktop.reset();  // stops the service and joins its thread
        workers.stop(std::chrono::milliseconds(100));
    }

    // Builds the desktop (after a test has set up settings) and waits until the service listens.
    ui::Desktop& open_desktop(bool show = true, bool wait_for_service = true) {
        std::filesystem::create_directories(dir / "tmp");
        desktop = std::make_unique<ui::Desktop>(
            ui::DesktopOptions{.config = config,
                               .state = state,
                               .settings = settings,
                               .workers = workers,
                               .log_queue = log_queue,
                               .probes = probes.probes(),
                               .local_ip = [] { return std::string("192.0.2.10"); },
                               .autostart_entry = dir / "autostart" / "panelora-server.desktop",
                               .machine_id_file = dir / "machine-id",
                               .addon_temp_dir = dir / "tmp",
                               .on_show_request = on_show_request,
                               .exit_event_loop = [this](int code) { exit_code = code; }});
        if (show) {
            desktop->show_at_start();
        }
        if (wait_for_service) {
            EXPECT_TRUE(pump_until([this] { return port().ws_port() != 0; }));
        }
        return *desktop;
    }
    ui::ServerGUI& open_window(bool show = true) { return open_desktop(show).window(); }

    ui::ServerGUI& window() { return desktop->window(); }
    ui::DesktopSession& session() { return desktop->session(); }
    service::DesktopPort& port() { return session().port(); }
    ui::ToolWindows& tools() { return desktop->tools(); }
    QString log_text() { return child<QPlainTextEdit>(window(), "LogView").toPlainText(); }
    bool logged(const std::string& text) {
        return pump_until([&] { return log_text().contains(QString::fromStdString(text)); });
    }

    core::JsonFileSettingsStore settings{dir / "settings.json"};
    ScriptedProbes probes;
    std::function<void(std::function<void()>)> on_show_request;
    std::unique_ptr<ui::Desktop> desktop;
    std::optional<int> exit_code;
};

}  // namespace panelora::test
