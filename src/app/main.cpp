// Entry point: picks the front end and owns start-up and shutdown.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "addons/auto_update.hpp"
#include "addons/update_check.hpp"
#include "core/configuration/command_line.hpp"
#include "core/configuration/config.hpp"
#include "core/configuration/settings_store.hpp"
#include "core/platform/descriptor_limit.hpp"
#include "core/platform/end_requests.hpp"
#include "core/platform/os_services.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/process_probes.hpp"
#include "core/platform/single_instance.hpp"
#include "core/runtime/analytics.hpp"
#include "core/runtime/deferred_startup.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "layouts/scrambling.hpp"
#include "service/server/server.hpp"
#include "ui/common/critical_error.hpp"
#include "ui/main_window/desktop.hpp"
#include "xplane/installation.hpp"

// Qt only here and in src/ui: the application object of the desktop front end.
#include <QApplication>

namespace {

using namespace panelora;

constexpr const char* PROGRAM = "panelora-server";

core::Config load_config(const core::CommandLine& options, const core::SettingsStore& settings) {
    core::Config config;
    if (const auto file = core::find_deployment_file(options.config_file)) {
        if (!core::load_deployment_file(*file, config) && options.config_file) {
            throw std::runtime_error("cannot use the deployment file " + file->string());
        }
    }
    config.WS_PORT = options.ws_port.value_or(core::_get_ws_port(settings));
    if (options.xplane_path) {
        config.XPLANE_PATH_OVERRIDE = options.xplane_path->string();
    }
    return config;
}

bool debug_setting(const core::SettingsStore& settings) {
    const Json value = settings.get_reg_value("DebugMode", 0);
    return value.is_number() ? value.get<double>() != 0 : value == Json(true);
}

constexpr auto DEFERRED_STARTUP_DELAY = std::chrono::milliseconds(500);
constexpr auto SERVICE_UP_POLL = std::chrono::milliseconds(100);
// How long the end of the program waits for the "app_close" report, and then for the workers.
// Together they keep the end well within three seconds of SIGTERM whatever the network does.
constexpr auto APP_CLOSE_WAIT = std::chrono::seconds(2);
constexpr auto WORKERS_GRACE = std::chrono::milliseconds(250);

// Blocking work is I/O bound (downloads, installs, usage events), so a few threads beyond the
// cores pay off; one of them may sit on a silent server for its whole time-out.
constexpr core::WorkerPoolOptions WORKERS{.threads = 4, .queue_limit = 256};

// The usage reporter, set up when it is first used. Headless, the deferred start-up runs on the
// control loop; with the window it runs on a worker while the main thread may be ending, so the
// set-up is guarded.
class UsageReporter {
  public:
    UsageReporter(const core::Config& config, core::WorkerPool& workers)
        : _config(config), _workers(workers) {}

    std::shared_future<core::AnalyticsOutcome> log_event(const std::string& name,
                                                         const Json& params) {
        const std::lock_guard lock(_mutex);
        if (!_analytics) {
            _analytics.emplace(core::analytics_settings_from(_config), _workers);
        }
        return _analytics->log_event(name, params);
    }

  private:
    const core::Config& _config;
    core::WorkerPool& _workers;
    std::mutex _mutex;
    std::optional<core::Analytics> _analytics;
};

core::DeferredStartupSteps deferred_startup_steps(const core::Config& config,
                                                  const xplane::XplaneInstallation& installation,
                                                  UsageReporter& usage) {
    return {
        [&usage] {
            usage.log_event("app_open", {{"component", "server"}});
        },
        [installation] { return installation.get_rez_plugin_dir(); },
        [&config](const std::filesystem::path& plugin_dir) {
            // Without a usable key there is nothing to convert with; the service has already
            // said so.
            if (config.deployment.XOR_KEY.size() == layouts::Scrambler::KEY_LENGTH) {
                layouts::run_migration(layouts::Scrambler(config.deployment.XOR_KEY), plugin_dir);
            }
        },
    };
}

// Calls `work` once the service listens, and no sooner than the timer's first expiry.
void when_service_is_up(boost::asio::steady_timer& timer, const service::Service& service,
                        std::function<void()> work) {
    timer.async_wait(
        [&timer, &service, work = std::move(work)](const boost::system::error_code& error) mutable {
            if (error) {
                return;
            }
            if (service.ws_port() == 0) {
                timer.expires_after(SERVICE_UP_POLL);
                when_service_is_up(timer, service, std::move(work));
                return;
            }
            work();
        });
}

// The end of either front end once the service has stopped: "app_close" is reported (after a
// start that succeeded) and waited for a bounded time; the workers get a short grace, then are
// stopped and joined.
void end_program(UsageReporter& usage, core::WorkerPool& workers, bool report) {
    if (report) {
        try {
            usage.log_event("app_close", {{"duration", "unknown"}}).wait_for(APP_CLOSE_WAIT);
        } catch (...) {
            // The end of the program is reported on a best-effort basis only.
        }
    }
    workers.stop(WORKERS_GRACE);
}

// The headless server's share of the window's upkeep, reported through the log only: the
// application's update check once, and with "AutoUpdatePlugins" on the add-on auto-update on the
// window's schedule (5 s after the start, then every hour), so that a server on a machine without
// a screen keeps its add-ons current too. The timers run on `control`, the work on the workers.
class HeadlessMaintenance {
  public:
    static constexpr auto UPDATE_CHECK_DELAY = std::chrono::seconds(2);
    static constexpr auto AUTO_UPDATE_DELAY = std::chrono::seconds(5);
    static constexpr auto AUTO_UPDATE_INTERVAL = std::chrono::hours(1);

    HeadlessMaintenance(boost::asio::io_context& control, const core::Config& config,
                        const core::SettingsStore& settings, core::WorkerPool& workers,
                        service::Service& service)
        : _config(config),
          _settings(settings),
          _service(service),
          _installation(service.components().installation()),
          _check_timer(control, UPDATE_CHECK_DELAY),
          _start_timer(control, AUTO_UPDATE_DELAY),
          _hourly_timer(control, AUTO_UPDATE_INTERVAL),
          _tasks(workers) {}

    void start() {
        _check_timer.async_wait([this](const boost::system::error_code& error) {
            if (!error) {
                _tasks.post([this](const std::stop_token& stop) {
                    if (_config.deployment.UPDATE_JSON_URL.empty()) {
                        return;
                    }
                    const auto result = addons::fetch_update_check(_config, stop);
                    if (result.kind == addons::UpdateCheckResult::Kind::update_available) {
                        core::log(result.log_line);
                    }
                });
            }
        });
        if (!core::setting_on(_settings, "AutoUpdatePlugins", 0)) {
            return;
        }
        _start_timer.async_wait([this](const boost::system::error_code& error) {
            if (!error) {
                _tick(addons::AutoUpdateTrigger::at_start);
            }
        });
        _wait_hourly();
    }

  private:
    void _wait_hourly() {
        _hourly_timer.async_wait([this](const boost::system::error_code& error) {
            if (error) {
                return;
            }
            _hourly_timer.expires_after(AUTO_UPDATE_INTERVAL);
            _wait_hourly();
            _tick(addons::AutoUpdateTrigger::hourly);
        });
    }

    void _tick(addons::AutoUpdateTrigger trigger) {
        _tasks.post([this, trigger](const std::stop_token& stop) {
            const bool simulator = core::is_xplane_running() || core::is_msfs_running();
            const auto decision = addons::decide_auto_update(trigger, true, simulator);
            core::log(decision.log_line);
            const auto prereqs = _service.components().addons().prereq_mgr();
            if (!decision.run || !prereqs) {
                return;
            }
            core::log("Running plugin auto-update...");
            const addons::AddonAutoUpdater updater(
                {.config = _config,
                 .prereqs = prereqs,
                 .resolve_xplane_path = [this] { return _installation.resolve_xplane_path(); },
                 .skunkcrafts_enabled =
                     [this] { return core::setting_on(_settings, "SkunkcraftsUpdater", 1); },
                 .fetch_skunk_items = {}});
            updater.run(stop);
        });
    }

    const core::Config& _config;
    const core::SettingsStore& _settings;
    service::Service& _service;
    const xplane::XplaneInstallation& _installation;
    boost::asio::steady_timer _check_timer;
    boost::asio::steady_timer _start_timer;
    boost::asio::steady_timer _hourly_timer;
    // Last: closed first, before anything its tasks reach goes away.
    core::TaskGroup _tasks;
};

// The network service on its own thread until the system asks it to end (SIGINT or SIGTERM;
// on Windows Ctrl+C, the console's closing, WM_CLOSE or the end of the session); 1 when it could
// not start. The end, in order: the service stops; "app_close" is reported and waited for a
// bounded time; the workers get a short grace, then are stopped and joined. The requests are
// listened to until all of that is through: Windows waits for it before it ends the process.
int run_headless(const core::Config& config, core::State& state,
                 const core::SettingsStore& settings, core::WorkerPool& workers) {
    service::Service service(config, state, settings, workers);
    UsageReporter usage(config, workers);
    boost::asio::io_context control;
    const core::platform::EndRequests end_requests(control, [&service] {
        core::log("[Server] Shutting down...");
        service.request_stop();
    });

    bool started = true;
    std::jthread service_thread([&] {
        started = service.run();
        boost::asio::post(control, [&] { control.stop(); });
    });
    boost::asio::steady_timer deferred(control, DEFERRED_STARTUP_DELAY);
    when_service_is_up(deferred, service, [&] {
        core::run_deferred_startup(
            deferred_startup_steps(config, service.components().installation(), usage));
    });
    HeadlessMaintenance maintenance(control, config, settings, workers, service);
    maintenance.start();

    // The loop runs until the service has ended, whatever it waits for meanwhile: the requests to
    // end may come from other threads (Windows' console handler and window) with nothing pending
    // on it.
    const auto running = boost::asio::make_work_guard(control);
    control.run();
    service_thread.join();
    end_program(usage, workers, started);
    return started ? 0 : 1;
}

// The desktop window on the main thread, the service on its own; ends when the user quits.
int run_desktop(const core::Config& config, core::State& state, core::SettingsStore& settings,
                core::WorkerPool& workers, core::LogQueue& log_queue,
                core::SingleInstanceGuard& single_instance) {
    UsageReporter usage(config, workers);
    int argc = 1;
    char name[] = "panelora-server";
    char* argv[] = {name, nullptr};
    int code = 0;
    {
        std::optional<ui::ToolkitStartGuard> starting(std::in_place);
        const QApplication application(argc, argv);
        starting.reset();
        QApplication::setApplicationName("Panelora Server");
        QApplication::setDesktopFileName("panelora-server");
        code = ui::run_desktop({.config = config,
                                .state = state,
                                .settings = settings,
                                .workers = workers,
                                .log_queue = log_queue,
                                .deferred_startup =
                                    [&](const xplane::XplaneInstallation& installation) {
                                        core::run_deferred_startup(
                                            deferred_startup_steps(config, installation, usage));
                                    },
                                .probes = {},
                                .local_ip = {},
                                .autostart_entry = {},
                                .machine_id_file = {},
                                .on_show_request =
                                    [&single_instance](std::function<void()> show) {
                                        single_instance.on_show_request(std::move(show));
                                    },
                                .on_window = {}});
    }
    end_program(usage, workers, true);
    return code;
}

int run(const std::vector<std::string>& args, core::State& state, core::LogQueue& log_queue,
        bool desktop) {
    const auto parsed = core::parse_command_line(args);
    if (const auto* error = std::get_if<core::CommandLineError>(&parsed)) {
        std::cerr << PROGRAM << ": " << error->message << "\n" << core::command_line_usage(PROGRAM);
        return 2;
    }
    const auto& options = std::get<core::CommandLine>(parsed);
    if (options.help) {
        std::cout << core::command_line_usage(PROGRAM);
        return 0;
    }

    auto settings = core::platform::open_settings_store();
    const core::Config config = load_config(options, *settings);
    core::SingleInstanceGuard single_instance(config.SINGLE_INSTANCE_PORT);
    if (!single_instance.acquired()) {
        // Another copy runs, its window often hidden in the tray: a start with a display brings
        // that window up. A headless start leaves silently, as it wants no window.
        if (desktop) {
            core::log(single_instance.ask_first_copy_to_show()
                          ? "[Server] Another copy is already running: asked it to show its window"
                          : "[Server] Another copy is already running and could not be asked to "
                            "show its window");
        }
        return 0;
    }
    core::raise_open_file_limit();  // every client holds a descriptor
    state.DEBUG_MODE = options.debug || debug_setting(*settings);

    // Outlives everything that hands it work; stopped and joined before either front end returns.
    core::WorkerPool workers(WORKERS);
    if (desktop) {
        return run_desktop(config, state, *settings, workers, log_queue, single_instance);
    }
    return run_headless(config, state, *settings, workers);
}

// The window is the front end when a display is there and --headless was not asked for. Without
// a display nothing of the toolkit is started.
bool wants_desktop(const std::vector<std::string>& args) {
    const auto parsed = core::parse_command_line(args);
    const auto* options = std::get_if<core::CommandLine>(&parsed);
    return options != nullptr && !options->headless && !options->help &&
           core::platform::desktop_session_available();
}

}  // namespace

int main(int argc, char** argv) {
    core::platform::set_process_identity();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool desktop = wants_desktop(args);
    if (!desktop) {
        core::platform::attach_console();  // before anything is printed
    }
    // The state and the log capture outlive every thread of the program: the workers are joined
    // before run() returns.
    core::State state;
    // Headless: lines go to standard output. With the window they go to its log view.
    core::LogQueue log_queue;
    // "logs" in the working folder, unless the program may not write there (started from the
    // Start menu or at log-in, an installed Windows program runs in its own or the system folder).
    std::error_code no_folder;
    const std::filesystem::path log_directory =
        core::writable_or_app_data(std::filesystem::current_path(no_folder)) / "logs";
    core::QueueLogger capture(core::LogCaptureOptions{&state.DEBUG_MODE, log_directory,
                                                      desktop ? nullptr : &std::cout,
                                                      desktop ? &log_queue : nullptr});
    const core::LogCaptureInstallation installed(capture);

    int status = 1;
    std::optional<std::string> failure;
    try {
        status = run(args, state, log_queue, desktop);
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown failure";
    }
    if (failure) {
        // Standard error is not captured: the text reaches a terminal or the session's log.
        const std::string text = ui::critical_error_text(*failure);
        std::cerr << text << "\n";
        if (desktop && !core::platform::show_error_box(ui::CRITICAL_ERROR_TITLE, text)) {
            ui::show_critical_error(text);
        }
        status = 1;
    }
    capture.flush();
    return status;
}
