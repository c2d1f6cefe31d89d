// Starts the desktop window with the real service beside the simulator stand-in, waits until
// X-Plane is connected, one tablet is in and the add-on panel has looked at its (local) sources,
// and writes pictures of the main window, the add-on panel, the settings dialog, an add-on
// install under way, the View Panels menu, the texture gallery and a preview, the command
// search and a desktop viewer showing one of the stand-in's displays, taken from the screen (a real
// X server: the window must have appeared). Fails when the window does not come up, the state is
// not reached, or a picture is blank. The aircraft export's progress window is pictured too,
// half-way through a texture scan.
//
// Usage: desktop-shots --out DIR --config FILE --ws-port N [--xplane-path DIR]
// scripts/screenshots runs it under Xvfb beside x-plane-sim.
#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QCursor>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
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

#include "addon_fakes.hpp"
#include "core/configuration/config.hpp"
#include "core/configuration/settings_store.hpp"
#include "core/formats/json.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_client.hpp"
#include "ui/addons/addon_panel.hpp"
#include "ui/common/widgets.hpp"
#include "ui/database_viewer/database_viewer.hpp"
#include "ui/export/export_presenter.hpp"
#include "ui/layout_editor/layout_editor.hpp"
#include "ui/main_window/desktop.hpp"
#include "ui/main_window/desktop_session.hpp"
#include "ui/main_window/main_window.hpp"
#include "ui/main_window/settings_dialog.hpp"
#include "ui/main_window/tool_windows.hpp"
#include "ui/offscreen_application.hpp"
#include "ui/textures/archive_texture_dialog.hpp"
#include "ui/textures/gallery_grid.hpp"
#include "ui/textures/gallery_window.hpp"
#include "ui/textures/preview_dialog.hpp"
#include "ui/view_panels/view_panels_menu.hpp"
#include "ui/viewer/command_search_dialog.hpp"
#include "ui/viewer/desktop_viewer.hpp"

namespace {

using namespace panelora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Applies to one step, not the whole run: Script restarts the count each time a step finishes. It
// is compared between polls, so it cannot interrupt a step that is still executing.
constexpr auto STEP_LIMIT = std::chrono::seconds(30);

// The defaults stand for options left off the command line. `config` has no default, and parse()
// refuses a command line that leaves it empty.
struct Options {
    fs::path out = "build/screenshots";
    fs::path config;
    std::uint16_t ws_port = 8080;
    // When set, it becomes the X-Plane path override in the configuration and also makes main()
    // construct the AddonFakes for that folder. When absent, neither happens.
    std::optional<fs::path> xplane_path;
};

// Reads the arguments as name and value pairs and gives nullopt for an unknown name, a name
// without a value or a missing --config. If an option is repeated, the last value wins.
std::optional<Options> parse(const std::vector<std::string>& args) {
    Options options;
    // The bound `i + 1` keeps the value lookup inside the vector. With three arguments, `--config
    // a --out`, the loop handles i = 0 and stops at i = 2, leaving the dangling `--out` to the
    // odd-count test below.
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
    // An odd count means the last name had no value, which the loop skips silently, so it has to
    // be caught here.
    if (args.size() % 2 != 0 || options.config.empty()) {
        return std::nullopt;
    }
    return options;
}

// A picture counts as blank when it is (nearly) one colour: a window that never painted.
bool looks_blank(const QImage& image) {
    // The size test also protects the division below: an image that passes has at least 13 by 13
    // samples, so `samples` cannot be zero.
    if (image.isNull() || image.width() < 50 || image.height() < 50) {
        return true;
    }
    std::set<QRgb> colours;
    double sum = 0;
    double squares = 0;
    int samples = 0;
    // One pixel in sixteen is enough to judge by: a picture of 1000 by 800 gives 250 by 200, or
    // 50,000 samples.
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
    // The deviation is the root of the mean square minus the squared mean. On a flat image
    // rounding can push that difference just below zero, and the root would be NaN, which compares
    // false with 8 and would let the picture pass; hence the max().
    const double deviation = std::sqrt(std::max(0.0, squares / samples - mean * mean));
    // Either sign is enough. A white window with 1% black samples has a deviation of about 25, yet
    // is still blank if it holds just those two colours, while many near-identical shades fail on
    // the deviation instead.
    return colours.size() < 16 || deviation < 8;
}

// The screen's pixels where `widget` is: what the X server shows, not a re-rendering.
QImage grab_from_screen(QWidget& widget) {
    QScreen* screen = widget.screen();
    // A top-level window is taken with its frame. A child's geometry is relative to its parent, so
    // its corner is mapped to screen coordinates first; the add-on panel is cut out of the main
    // window this way.
    const QRect area = widget.isWindow() ? widget.frameGeometry()
                                         : QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
    // Window 0 stands for the screen itself, so whatever lies over the area is in the picture too.
    // The View Panels menu picture depends on this.
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// Writes the picture of `widget`; throws when it is blank or cannot be written.
void save_picture(QWidget& widget, const fs::path& file) {
    const QImage image = grab_from_screen(widget);
    // Checked before writing, so a blank picture leaves no new file behind. The exception ends up
    // in Script::_tick(), which logs it under the step's name and fails the run.
    if (looks_blank(image)) {
        throw std::runtime_error("the picture for " + file.filename().string() + " is blank");
    }
    // No format is given, so Qt picks it from the file's suffix, here .png.
    if (!image.save(QString::fromStdString(file.string()))) {
        throw std::runtime_error("cannot write " + file.string());
    }
    std::cout << "[screenshots] wrote " << file.string() << std::endl;
}

// Passes once `wait` has gone by since its first call: a moment for a window to settle.
class Settle {
  public:
    // The constructor does not start the clock, because all the steps are built before the first
    // one runs. A clock started here would have run out long before a late step had its turn.
    explicit Settle(std::chrono::milliseconds wait) : _wait(wait) {}
    bool done() {
        // The first call starts the wait. Steps therefore put done() last in their `||`
        // conditions: short-circuiting leaves it uncalled until the window is ready, and the wait
        // counts from then. Once started it is not reset, even if an earlier condition turns false
        // again.
        if (!_started) {
            _started = Clock::now();
        }
        // With a wait of 300 ms and a poll every 100 ms, the first call gives false and the step
        // passes about three polls later.
        return Clock::now() - *_started >= _wait;
    }

  private:
    std::chrono::milliseconds _wait;
    std::optional<Clock::time_point> _started;
};

// The visible message box titled `title`, wherever it opened.
QMessageBox* visible_box(const QString& title) {
    // Searches all widgets of the application, because the boxes are opened by the code under the
    // picture and no pointer to them is handed out. The result is borrowed, and null means the box
    // is not up yet, so callers poll again.
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box != nullptr && box->isVisible() && box->windowTitle() == title) {
            return box;
        }
    }
    return nullptr;
}

// Walks the steps one after another, each polled every 100 ms until it reports done or its
// time is up.
class Script {
  public:
    using Step = std::function<bool()>;
    Script(std::vector<std::pair<std::string, Step>> steps, std::function<void(bool)> done)
        : _steps(std::move(steps)), _done(std::move(done)) {
        // The handler captures `this`, so the script must stay at one address. The timer is a
        // member, so its connection ends with the script.
        QObject::connect(&_timer, &QTimer::timeout, [this] { _tick(); });
    }
    // The ticks come from the Qt event loop, so nothing runs until that loop does. The first poll
    // is about 100 ms after this call.
    void start() {
        _step_started = Clock::now();
        _timer.start(100);
    }

  private:
    void _tick() {
        // _end() moves the index past the last step, so a tick that still arrives after the end
        // does nothing and cannot report a second result.
        if (_index >= _steps.size()) {
            return;
        }
        bool finished = false;
        try {
            // Calls the stored function object itself, not a copy, so what a mutable step captured
            // by value, such as its Settle or a flag, keeps its state from one poll to the next.
            finished = _steps[_index].second();
        } catch (const std::exception& error) {
            // An exception must not travel on through Qt's event loop, so it becomes a failed run
            // here. Steps throw when waiting longer would be pointless and return false when the
            // state may still come.
            std::cerr << "[screenshots] " << _steps[_index].first << ": " << error.what() << "\n";
            return _end(false);
        }
        // Success is looked at before the time limit, so a step that passes on a late poll still
        // counts. The next step gets its own 30 seconds and is first polled on the next tick,
        // which lets Qt handle events in between.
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
    // Ends the run for success, exception and timeout alike. The callback comes last because it
    // shuts the desktop down, and by then the timer has stopped and the index is past the end.
    void _end(bool ok) {
        _timer.stop();
        _index = _steps.size();
        _done(ok);
    }

    // The names go to the log with each result, so a failed run tells which step it stopped at.
    std::vector<std::pair<std::string, Step>> _steps;
    std::function<void(bool)> _done;
    QTimer _timer;
    std::size_t _index = 0;
    Clock::time_point _step_started;
};

}  // namespace

// Exit codes: 2 for a wrong command line, 1 for an unreadable configuration or a failed run, 0
// when the desktop ended cleanly and the whole script passed.
int main(int argc, char** argv) {
    // Parsed before QApplication sees the arguments, so Qt's own command line options are refused
    // here as unknown names.
    const auto options = parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::cerr << "usage: desktop-shots --out DIR --config FILE --ws-port N "
                     "[--xplane-path DIR]\n";
        return 2;
    }
    fs::create_directories(options->out);
    const test::PrivateRuntimeFolder runtime_folder;
    QApplication application(argc, argv);

    // Logs, settings, application data and the autostart entry all go below this folder, which
    // keeps the run away from the user's own. It is declared before the objects that use it, so it
    // is destroyed after them.
    const test::TempDir home;
    core::State state;
    core::LogQueue log_queue;
    // The logger is given the addresses of the debug flag and the queue, so `state` and
    // `log_queue` must be declared before it and outlive it.
    core::QueueLogger capture(
        core::LogCaptureOptions{&state.DEBUG_MODE, home / "logs", nullptr, &log_queue});
    const core::LogCaptureInstallation installed(capture);
    core::JsonFileSettingsStore settings(home / "settings.json");
    core::Config config;
    // Must come before the assignments below: the command line and the temporary folder are meant
    // to win over what the deployment file says.
    if (!core::load_deployment_file(options->config, config)) {
        std::cerr << "[screenshots] cannot read " << options->config << "\n";
        return 1;
    }
    config.WS_PORT = options->ws_port;
    config.APP_DATA_DIR = (home / "appdata").string();
    if (options->xplane_path) {
        config.XPLANE_PATH_OVERRIDE = options->xplane_path->string();
    }
    // Held in main() so that the local server lives as long as the desktop that talks to it. It
    // takes the configuration by non-const reference and is therefore built before the desktop
    // starts.
    std::optional<shots::AddonFakes> addon_fakes;
    if (options->xplane_path) {
        addon_fakes.emplace(config, *options->xplane_path);
    }
    core::WorkerPool workers({.threads = 2, .queue_limit = 64});

    // The add-on panel works only while X-Plane is closed: after the pictures of the tools that
    // need it the pilot "closes" it (the stand-in goes on running, the probe stops seeing it).
    auto xplane_closed = std::make_shared<std::atomic<bool>>(false);
    core::SimulatorProbes probes;
    probes.xplane_running = [xplane_closed] {
        return !xplane_closed->load() && core::is_xplane_running();
    };
    // Starts as false so that a window which closes before the script reaches its end counts as a
    // failure.
    bool succeeded = false;
    // Opened by the second connection step and kept until the end, because a later step sends two
    // aircraft through it.
    std::unique_ptr<test::WsTestClient> tablet;
    std::unique_ptr<Script> script;
    QPointer<ui::TexturePreviewDialog> preview;
    // Children of the window, which deletes them.
    QPointer<ui::CommandSearchDialog> search;
    // A QPointer turns null when its object is deleted. The steps use this to tell a window that
    // closed by itself from one that is still loading.
    QPointer<ui::DesktopViewer> viewer;
    QPointer<ui::DatabaseViewerDialog> database;
    QPointer<ui::LayoutEditor> editor;
    QPointer<ui::ImportTextureSelectionDialog> import_chooser;
    const auto label_is = [](const QLabel* label, const char* text) {
        return label->text() == text;
    };

    // The desktop the steps drive, once it is up.
    ui::Desktop* desktop_ptr = nullptr;
    // These helpers look up the desktop when called, not when created. They may be called only
    // after on_window has stored the pointer.
    const auto desktop = [&]() -> ui::Desktop& { return *desktop_ptr; };
    const auto window = [&]() -> ui::ServerGUI& { return desktop_ptr->window(); };
    const auto tools = [&]() -> ui::ToolWindows& { return desktop_ptr->tools(); };
    const auto port = [&]() -> service::DesktopPort& { return desktop_ptr->session().port(); };
    const auto label = [&](const char* name) -> const QLabel* {
        return window().findChild<QLabel*>(name);
    };

    // Blocks until the desktop has quit; the script runs from timer ticks meanwhile. The objects
    // handed over here are locals of main() and so outlive the call.
    const int code =
        ui::run_desktop({.config = config,
                         .state = state,
                         .settings = settings,
                         .workers = workers,
                         .log_queue = log_queue,
                         .deferred_startup = {},
                         .probes = probes,
                         .local_ip = {},
                         .autostart_entry = home / "autostart" / "panelora-server.desktop",
                         .machine_id_file = {},
                         .on_window = [&](ui::Desktop& up) {
                             // Stored before the script starts, since the steps reach the window,
                             // the tools and the session through this pointer.
                             desktop_ptr = &up;
                             script = std::make_unique<Script>(
                 std::vector<std::pair<std::string, Script::Step>>{
                     {"window appears",
                      [&] {
                          // Visible just means that Qt was told to show the window. Exposed means
                          // the window system has it on screen, and the native handle is null
                          // until the window has been created.
                          return window().isVisible() && window().windowHandle() != nullptr &&
                                 window().windowHandle()->isExposed();
                      }},
                     {"X-Plane connected",
                      [&] { return label_is(label("XPlaneBadge"), "X-Plane: Connected"); }},
                     {"a tablet connects",
                      [&] {
                          // The step is polled repeatedly but must connect once: a second client
                          // would keep the badge from reading exactly "Clients: 1".
                          if (!tablet) {
                              tablet = std::make_unique<test::WsTestClient>(options->ws_port);
                          }
                          return label_is(label("ClientsBadge"), "Clients: 1") &&
                                 !window().qr_text().empty();
                      }},
                     {"add-on panel filled",
                      [&] {
                          ui::AddonPanel& panel = window().addon_panel();
                          const auto& skunk = panel.skunk_rows();
                          // The row count matters beside none_of(), which is true for an empty
                          // list: without it a panel that has not listed its add-ons yet would
                          // pass as checked.
                          return label_is(panel.findChild<QLabel*>("PaneloraBridgeStatus"),
                                          "Update Avail. (v1.4.0)") &&
                                 skunk.size() == 2 &&
                                 std::none_of(skunk.begin(), skunk.end(), [](const auto& entry) {
                                     return entry.second.lbl_status->text() == "Check pending...";
                                 });
                      }},
                     {"main window picture",
                      [&, settle = Settle(std::chrono::milliseconds(1500))]() mutable {
                          if (!settle.done()) {
                              return false;  // the log and the badges settle
                          }
                          save_picture(window(), options->out / "main_window.png");
                          return true;
                      }},
                     {"export window picture",
                      [&, settle = Settle(std::chrono::milliseconds(300))]() mutable {
                          ui::ExportWindow& exporting = tools().export_window();
                          // The window is opened on the first poll alone; later polls find it
                          // there and just wait for it to appear. The value 0.4 matches the 2 of 5
                          // in the status text.
                          if (exporting.progress_window() == nullptr) {
                              // Mid-way through the texture scan, as a pilot sees it.
                              exporting.show_progress();
                              exporting.set_status("Status: Receiving Textures (2/5)...");
                              exporting.set_progress(0.4);
                          }
                          ui::ExportProgressWindow* shown = exporting.progress_window();
                          if (shown->windowHandle() == nullptr ||
                              !shown->windowHandle()->isExposed() || !settle.done()) {
                              return false;
                          }
                          save_picture(*shown, options->out / "export_window.png");
                          exporting.close_progress();
                          return true;
                      }},
                     {"View Panels menu",
                      [&] {
                          auto* button = window().findChild<QPushButton*>("ViewPanels");
                          // The button may still be disabled when the step begins, so the click
                          // waits for it.
                          if (!button->isEnabled()) {
                              return false;
                          }
                          // The menu opens at the pointer: on the button, as after a click.
                          QCursor::setPos(button->mapToGlobal(button->rect().center()));
                          button->click();
                          return true;
                      }},
                     {"View Panels menu picture",
                      [&, settle = Settle(std::chrono::milliseconds(300))]() mutable {
                          QMenu* menu = desktop().view_tools().menu();
                          if (menu == nullptr || !menu->isVisible() || !settle.done()) {
                              return false;
                          }
                          // The window's area, with the menu drawn over it.
                          save_picture(window(), options->out / "view_panels_menu.png");
                          menu->close();
                          // As in many of these steps, the last act opens what the next step
                          // pictures. That window then has the polls of the next step to load and
                          // paint in.
                          tools().open_gallery();
                          return true;
                      }},
                     {"texture gallery picture",
                      [&, settle = Settle(std::chrono::milliseconds(800))]() mutable {
                          ui::TextureSelector* gallery = tools().gallery();
                          if (gallery == nullptr || gallery->texture_cache().size() < 3 ||
                              !settle.done()) {
                              return false;
                          }
                          save_picture(*gallery, options->out / "texture_gallery.png");
                          // The cache holds at least three textures at this point, so begin() is
                          // valid.
                          preview = gallery->open_preview(gallery->texture_cache().begin()->first);
                          return true;
                      }},
                     {"texture preview picture",
                      [&, settle = Settle(std::chrono::milliseconds(300))]() mutable {
                          if (preview == nullptr || !preview->loaded() || !settle.done()) {
                              return false;
                          }
                          save_picture(*preview, options->out / "texture_preview.png");
                          preview->close();
                          tools().gallery()->close();
                          search = ui::make_child<ui::CommandSearchDialog>(&window());
                          search->setAttribute(Qt::WA_DeleteOnClose);
                          // open() returns at once. A blocking exec() would hold up this step, and
                          // with it the script, until the dialog closed.
                          search->open();
                          search->findChild<QLineEdit*>("SearchField")->setText("landing_lights");
                          return true;
                      }},
                     {"command search picture",
                      [&, settle = Settle(std::chrono::milliseconds(300))]() mutable {
                          if (search == nullptr || !search->isVisible() || !settle.done()) {
                              return false;
                          }
                          save_picture(*search, options->out / "command_search.png");
                          search->reject();
                          const auto windows = port().link().windows();
                          if (windows.empty()) {
                              // Throws instead of returning false, so the run stops with a clear
                              // reason and does not wait out the time limit.
                              throw std::runtime_error("the stand-in offers no display to view");
                          }
                          const auto& [id, name] = *windows.begin();
                          desktop().view_tools().open_viewer_and_switch(id, name);
                          const auto open = tools().viewers();
                          if (open.empty()) {
                              throw std::runtime_error("the desktop viewer did not open");
                          }
                          viewer = open.back();
                          return true;
                      }},
                     {"desktop viewer picture",
                      [&, settle = Settle(std::chrono::milliseconds(800))]() mutable {
                          if (viewer.isNull()) {
                              throw std::runtime_error("the desktop viewer closed by itself");
                          }
                          // A live frame, and the window resized to it.
                          if (viewer->frames_shown() < 3 || !settle.done()) {
                              return false;
                          }
                          save_picture(*viewer, options->out / "desktop_viewer.png");
                          viewer->close();
                          return true;
                      }},
                     {"layout editor opens",
                      [&, stopped = false]() mutable {
                          // The viewer let the link go; the editor holds it again.
                          if (!stopped) {
                              // Works in two phases: polls until the link is seen stopped,
                              // remembers that, and opens the editor on the following poll. The
                              // flag keeps the step from asking about the link again.
                              stopped = !port().link().running();
                              return false;
                          }
                          editor = tools().open_layout_editor();
                          return true;
                      }},
                     {"layout editor picture",
                      [&, settle = Settle(std::chrono::milliseconds(800)),
                       added = false]() mutable {
                          if (editor.isNull()) {
                              throw std::runtime_error("the layout editor closed by itself");
                          }
                          // The stand-in's stored panels on its texture, and a third one being
                          // drawn.
                          if (!editor->has_background() || editor->pending() > 0 ||
                              !editor->loading_text().isEmpty()) {
                              return false;
                          }
                          // The rectangle is added once, before the first call of settle.done(),
                          // so the wait covers the painting of the new panel too.
                          if (!added) {
                              editor->add_rect();
                              // Qt emits activated() when a user picks an entry, not when code
                              // changes the box, so the signal is sent by hand. Index 2 is the
                              // third entry.
                              Q_EMIT editor->findChild<QComboBox*>("NameBox")->activated(2);
                              added = true;
                          }
                          if (!settle.done()) {
                              return false;
                          }
                          save_picture(*editor, options->out / "layout_editor.png");
                          // The chooser of an imported package, with the stand-in's pictures.
                          std::vector<layouts::ArchiveImage> images;
                          // Each picture gets a file name made from its window id, so id 1 becomes
                          // "1.webp", like an entry in an archive.
                          for (const auto& [id, bytes] : port().link().window_images()) {
                              images.push_back({std::to_string(id) + ".webp", bytes});
                          }
                          import_chooser = ui::make_child<ui::ImportTextureSelectionDialog>(
                              desktop().session().handover(), std::move(images), editor.data());
                          import_chooser->setAttribute(Qt::WA_DeleteOnClose);
                          import_chooser->open();
                          return true;
                      }},
                     {"import chooser picture",
                      [&, settle = Settle(std::chrono::milliseconds(500))]() mutable {
                          if (import_chooser.isNull()) {
                              throw std::runtime_error("the import chooser closed by itself");
                          }
                          if (!import_chooser->thumbnails_done() ||
                              import_chooser->windowHandle() == nullptr ||
                              !import_chooser->windowHandle()->isExposed() || !settle.done()) {
                              return false;
                          }
                          save_picture(*import_chooser, options->out / "import_chooser.png");
                          // The chooser is a child of the editor, so it is closed before its
                          // parent.
                          import_chooser->reject();
                          editor->close();
                          xplane_closed->store(true);
                          return true;
                      }},
                     {"add-on panel picture",
                      [&, settle = Settle(std::chrono::milliseconds(500))]() mutable {
                          // The flag set by the previous step takes effect when the probe is next
                          // asked, so the enabled button is the sign that the panel has noticed.
                          if (!window().findChild<QPushButton*>("InstallAllMissing")->isEnabled() ||
                              !settle.done()) {
                              return false;
                          }
                          save_picture(window().addon_panel(), options->out / "addon_panel.png");
                          window().open_settings();
                          return true;
                      }},
                     {"settings dialog picture",
                      [&, settle = Settle(std::chrono::milliseconds(500))]() mutable {
                          ui::SettingsDialog* dialog = window().settings_dialog();
                          if (dialog == nullptr || !dialog->isVisible() ||
                              dialog->windowHandle() == nullptr ||
                              !dialog->windowHandle()->isExposed() || !settle.done()) {
                              return false;
                          }
                          save_picture(*dialog, options->out / "settings_dialog.png");
                          dialog->reject();
                          // The install asks first, in a box of its own event loop: clicked
                          // from the loop, not from this step.
                          QTimer::singleShot(0, [&] {
                              window().findChild<QPushButton*>("SGESInstall")->click();
                          });
                          return true;
                      }},
                     {"install warning answered",
                      [&] {
                          QMessageBox* box = visible_box("Prerequisites");
                          if (box == nullptr) {
                              return false;
                          }
                          // Pressing the button ends the box's own event loop and lets the install
                          // go on.
                          box->button(QMessageBox::Ok)->click();
                          return true;
                      }},
                     {"install under way picture",
                      [&, settle = Settle(std::chrono::milliseconds(300))]() mutable {
                          const auto* bar = window().findChild<QProgressBar*>("SGESProgress");
                          // A busy bar has a maximum of 0, so asking for 100 leaves out the phase
                          // without a known size. A bar at 9 is refused and one at 10 starts the
                          // wait; the conditions are tested on each poll, so the bar must still be
                          // showing when the 300 ms are over.
                          if (!bar->isVisible() || bar->maximum() != 100 || bar->value() < 10 ||
                              !settle.done()) {
                              return false;
                          }
                          save_picture(window().addon_panel(), options->out / "addon_install.png");
                          return true;
                      }},
                     {"install finished",
                      [&] {
                          QMessageBox* box = visible_box("Success");
                          // Both signs are needed: the box tells that the install ended, the label
                          // that the panel behind it has been brought up to date.
                          if (box == nullptr || !window().findChild<QLabel*>("SGESStatus")
                                                     ->text()
                                                     .startsWith("Installed")) {
                              return false;
                          }
                          box->close();
                          // Two more aircraft beside the stand-in's, as an app stores them.
                          const auto window_entry = [](int id, const char* name, int x) {
                              return Json{{"id", id}, {"name", name}, {"x", x},
                                          {"y", 0},   {"w", 512},   {"h", 512}};
                          };
                          // Sent like a tablet's own save, and no reply is awaited here. The
                          // viewer step below allows for saves that have not arrived yet.
                          tablet->send_json(
                              {{"command", "save_aircraft"},
                               {"id", "Laminar_Research_C172"},
                               {"data",
                                {{"aircraft", "Laminar_Research_C172"},
                                 {"type", "G1000"},
                                 {"manufacturer", "Garmin"},
                                 {"icao", "C172"},
                                 {"windows", {window_entry(1, "PFD", 0),
                                              window_entry(2, "MFD", 512)}}}}});
                          tablet->send_json({{"command", "save_aircraft"},
                                             {"id", "X-Crafts_E170"},
                                             {"data",
                                              {{"aircraft", "X-Crafts_E170"},
                                               {"type", "eJet-XCrafts"},
                                               {"manufacturer", "Honeywell"},
                                               {"icao", "E170"},
                                               {"windows", {window_entry(1, "PFD", 0)}}}}});
                          return true;
                      }},
                     {"database viewer opens",
                      [&] {
                          database = tools().open_database_viewer();
                          return true;
                      }},
                     {"database viewer picture",
                      [&, settle = Settle(std::chrono::milliseconds(500)),
                       selected = false]() mutable {
                          if (database.isNull()) {
                              throw std::runtime_error("the database viewer closed by itself");
                          }
                          // Comes before the count, so a refresh is not asked for while earlier
                          // requests are outstanding.
                          if (database->pending() > 0) {
                              return false;
                          }
                          if (database->listed_ids().size() < 3) {
                              database->refresh();  // the app's saves may still be under way
                              return false;
                          }
                          // Selects once and leaves, since the layout text arrives later;
                          // selecting again on each poll would start that over.
                          if (!selected) {
                              database->select_ids({"Laminar_Research_C172"});
                              selected = true;
                              return false;
                          }
                          if (database->findChild<QPlainTextEdit*>("LayoutText")
                                  ->toPlainText()
                                  .isEmpty() ||
                              !settle.done()) {
                              return false;
                          }
                          save_picture(*database, options->out / "database_viewer.png");
                          database->edit_metadata();
                          return true;
                      }},
                     {"metadata dialog picture",
                      [&, settle = Settle(std::chrono::milliseconds(500))]() mutable {
                          // A viewer that has gone gives a null dialog here, so the step keeps
                          // waiting and ends by its time limit without touching the deleted
                          // object.
                          ui::MetadataDialog* dialog =
                              database.isNull() ? nullptr : database->metadata_dialog();
                          if (dialog == nullptr || dialog->windowHandle() == nullptr ||
                              !dialog->windowHandle()->isExposed() || !settle.done()) {
                              return false;
                          }
                          save_picture(*dialog, options->out / "metadata_dialog.png");
                          dialog->reject();
                          database->close();
                          return true;
                      }},
                 },
                 [&](bool ok) {
                     // Runs on success and failure alike. The tablet is null when the script
                     // failed before connecting it. on_quit() comes last because it ends the
                     // desktop and makes run_desktop() return.
                     succeeded = ok;
                     if (tablet) {
                         tablet->close();
                     }
                     window().on_quit();
                 });
                             script->start();
                         }});
    // The script goes first because its steps refer to the tablet and the other locals, and its
    // timer should not outlive the QApplication.
    script.reset();
    tablet.reset();
    workers.stop(std::chrono::milliseconds(250));
    // Both parts are needed: after a timeout the desktop still quits in the normal way and may
    // return 0, so its code alone would hide the failure.
    return code == 0 && succeeded ? 0 : 1;
}
