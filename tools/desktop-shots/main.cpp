// Starts the desktop window with the real service beside the simulator stand-in, waits until
// X-Plane is connected and one tablet is in, and writes pictures of the main window and of the
// settings dialog, taken from the screen (a real X server: the window must have appeared). Fails
// when the window does not come up, the state is not reached, or a picture is blank.
//
// Usage: desktop-shots --out DIR --config FILE --ws-port N [--xplane-path DIR]
// scripts/screenshots runs it under Xvfb beside x-plane-sim.
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/logger.hpp"
#include "core/settings_store.hpp"
#include "core/state.hpp"
#include "core/worker_pool.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_client.hpp"
#include "ui/desktop.hpp"
#include "ui/server_gui.hpp"
#include "ui/settings_dialog.hpp"

namespace {

using namespace panelora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto STEP_LIMIT = std::chrono::seconds(30);

struct Options {
    fs::path out = "build/screenshots";
    fs::path config;
    std::uint16_t ws_port = 8080;
    std::optional<fs::path> xplane_path;
};

std::optional<Options> parse(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--out") {
            options.out = args[i + 1];
        } else if (args[i] == "--config") {
            options.config = args[i + 1];
        } else if (args[i] == "--ws-port") {
            options.ws_port = static_cast<std::uint16_t>(std::stoi(args[i + 1]));
        } else if (args[i] == "--xplane-path") {
            options.xplane_path = args[i + 1];
        } else {
            return std::nullopt;
        }
    }
    if (args.size() % 2 != 0 || options.config.empty()) {
        return std::nullopt;
    }
    return options;
}

// A picture counts as blank when it is (nearly) one colour: a window that never painted.
bool looks_blank(const QImage& image) {
    if (image.isNull() || image.width() < 50 || image.height() < 50) {
        return true;
    }
    std::set<QRgb> colours;
    double sum = 0;
    double squares = 0;
    int samples = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            const QRgb pixel = image.pixel(x, y);
            colours.insert(pixel);
            const double grey = qGray(pixel);
            sum += grey;
            squares += grey * grey;
            ++samples;
        }
    }
    const double mean = sum / samples;
    const double deviation = std::sqrt(std::max(0.0, squares / samples - mean * mean));
    return colours.size() < 16 || deviation < 8;
}

// The screen's pixels where `widget` is: what the X server shows, not a re-rendering.
QImage grab_from_screen(QWidget& widget) {
    QScreen* screen = widget.screen();
    const QRect area = widget.frameGeometry();
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// Walks the steps one after another, each polled every 100 ms until it reports done or its
// time is up.
class Script {
  public:
    using Step = std::function<bool()>;
    Script(std::vector<std::pair<std::string, Step>> steps, std::function<void(bool)> done)
        : _steps(std::move(steps)), _done(std::move(done)) {
        QObject::connect(&_timer, &QTimer::timeout, [this] { _tick(); });
    }
    void start() {
        _step_started = Clock::now();
        _timer.start(100);
    }

  private:
    void _tick() {
        if (_index >= _steps.size()) {
            return;
        }
        bool finished = false;
        try {
            finished = _steps[_index].second();
        } catch (const std::exception& error) {
            std::cerr << "[screenshots] " << _steps[_index].first << ": " << error.what() << "\n";
            return _end(false);
        }
        if (finished) {
            std::cout << "[screenshots] " << _steps[_index].first << ": done" << std::endl;
            ++_index;
            _step_started = Clock::now();
            if (_index == _steps.size()) {
                _end(true);
            }
        } else if (Clock::now() - _step_started > STEP_LIMIT) {
            std::cerr << "[screenshots] " << _steps[_index].first << ": timed out\n";
            _end(false);
        }
    }
    void _end(bool ok) {
        _timer.stop();
        _index = _steps.size();
        _done(ok);
    }

    std::vector<std::pair<std::string, Step>> _steps;
    std::function<void(bool)> _done;
    QTimer _timer;
    std::size_t _index = 0;
    Clock::time_point _step_started;
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::cerr << "usage: desktop-shots --out DIR --config FILE --ws-port N "
                     "[--xplane-path DIR]\n";
        return 2;
    }
    fs::create_directories(options->out);
    QApplication application(argc, argv);

    const test::TempDir home;
    core::State state;
    core::LogQueue log_queue;
    core::QueueLogger capture(
        core::LogCaptureOptions{&state.DEBUG_MODE, home / "logs", nullptr, &log_queue});
    const core::LogCaptureInstallation installed(capture);
    core::JsonFileSettingsStore settings(home / "settings.json");
    core::Config config;
    if (!core::load_deployment_file(options->config, config)) {
        std::cerr << "[screenshots] cannot read " << options->config << "\n";
        return 1;
    }
    config.WS_PORT = options->ws_port;
    config.APP_DATA_DIR = (home / "appdata").string();
    if (options->xplane_path) {
        config.XPLANE_PATH_OVERRIDE = options->xplane_path->string();
    }
    core::WorkerPool workers({.threads = 2, .queue_limit = 64});

    bool succeeded = false;
    std::unique_ptr<test::WsTestClient> tablet;
    std::unique_ptr<Script> script;
    const auto label_is = [](QLabel* label, const char* text) { return label->text() == text; };

    const int code = ui::run_desktop(
        {.config = config,
         .state = state,
         .settings = settings,
         .workers = workers,
         .log_queue = log_queue,
         .deferred_startup = {},
         .probes = {},
         .local_ip = {},
         .autostart_entry = home / "autostart" / "panelora-server.desktop",
         .machine_id_file = {},
         .on_window = [&](ui::ServerGUI& window) {
             const fs::path main_png = options->out / "main_window.png";
             const fs::path settings_png = options->out / "settings_dialog.png";
             script = std::make_unique<Script>(
                 std::vector<std::pair<std::string, Script::Step>>{
                     {"window appears",
                      [&] {
                          return window.isVisible() && window.windowHandle() != nullptr &&
                                 window.windowHandle()->isExposed();
                      }},
                     {"X-Plane connected",
                      [&] { return label_is(window.lbl_xplane, "X-Plane: Connected"); }},
                     {"a tablet connects",
                      [&] {
                          if (!tablet) {
                              tablet = std::make_unique<test::WsTestClient>(options->ws_port);
                          }
                          return label_is(window.lbl_clients, "Clients: 1") &&
                                 !window.qr_text().empty();
                      }},
                     {"main window picture",
                      [&, main_png, started = std::optional<Clock::time_point>()]() mutable {
                          // A moment for the log and the badges to settle.
                          if (!started) {
                              started = Clock::now();
                          }
                          if (Clock::now() - *started < std::chrono::milliseconds(1500)) {
                              return false;
                          }
                          const QImage image = grab_from_screen(window);
                          if (looks_blank(image)) {
                              throw std::runtime_error("the main window picture is blank");
                          }
                          if (!image.save(QString::fromStdString(main_png.string()))) {
                              throw std::runtime_error("cannot write " + main_png.string());
                          }
                          std::cout << "[screenshots] wrote " << main_png.string() << std::endl;
                          window.open_settings();
                          return true;
                      }},
                     {"settings dialog picture",
                      [&, settings_png, started = std::optional<Clock::time_point>()]() mutable {
                          ui::SettingsDialog* dialog = window.settings_dialog();
                          if (dialog == nullptr || !dialog->isVisible() ||
                              dialog->windowHandle() == nullptr ||
                              !dialog->windowHandle()->isExposed()) {
                              return false;
                          }
                          if (!started) {
                              started = Clock::now();
                          }
                          if (Clock::now() - *started < std::chrono::milliseconds(500)) {
                              return false;
                          }
                          const QImage image = grab_from_screen(*dialog);
                          if (looks_blank(image)) {
                              throw std::runtime_error("the settings dialog picture is blank");
                          }
                          if (!image.save(QString::fromStdString(settings_png.string()))) {
                              throw std::runtime_error("cannot write " + settings_png.string());
                          }
                          std::cout << "[screenshots] wrote " << settings_png.string() << std::endl;
                          dialog->reject();
                          return true;
                      }},
                 },
                 [&](bool ok) {
                     succeeded = ok;
                     if (tablet) {
                         tablet->close();
                     }
                     window.on_quit();
                 });
             script->start();
         }});
    script.reset();
    tablet.reset();
    workers.stop(std::chrono::milliseconds(250));
    return code == 0 && succeeded ? 0 : 1;
}
