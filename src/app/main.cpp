// Entry point: picks the front end and owns start-up and shutdown.
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "core/command_line.hpp"
#include "core/config.hpp"
#include "core/logger.hpp"
#include "core/platform.hpp"
#include "core/settings_store.hpp"
#include "core/single_instance.hpp"
#include "core/state.hpp"
#include "service/server.hpp"

namespace {

using namespace panelora;

constexpr const char* PROGRAM = "panelora-server";

bool display_available() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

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

// The network service on its own thread until SIGINT or SIGTERM; 1 when it could not start.
int run_headless(const core::Config& config, core::State& state, const core::SettingsStore& settings) {
    service::Service service(config, state, settings);
    boost::asio::io_context control;
    boost::asio::signal_set signals(control, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (!error) {
            core::log("[Server] Shutting down...");
            service.request_stop();
        }
    });

    bool started = true;
    std::jthread service_thread([&] {
        started = service.run();
        boost::asio::post(control, [&] { control.stop(); });
    });
    control.run();
    service_thread.join();
    return started ? 0 : 1;
}

int run(const std::vector<std::string>& args, core::State& state) {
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

    // Headless: lines go to standard output; no window drains a queue.
    core::QueueLogger capture(core::LogCaptureOptions{&state.DEBUG_MODE, "logs", &std::cout, nullptr});
    const core::LogCaptureInstallation installed(capture);

    const auto settings = core::platform::open_settings_store();
    const core::Config config = load_config(options, *settings);
    if (!core::enforce_single_instance(state, config.SINGLE_INSTANCE_PORT)) {
        return 0;  // another copy runs: leave silently
    }
    state.DEBUG_MODE = options.debug || debug_setting(*settings);

    if (!options.headless && display_available()) {
        core::log("[Server] The desktop interface is not part of this build; running headless.");
    }
    return run_headless(config, state, *settings);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        core::State state;
        return run(std::vector<std::string>(argv + 1, argv + argc), state);
    } catch (const std::exception& error) {
        std::cerr << "Critical Error:\n" << error.what() << "\n";
    } catch (...) {
        std::cerr << "Critical Error:\nunknown failure\n";
    }
    return 1;
}
