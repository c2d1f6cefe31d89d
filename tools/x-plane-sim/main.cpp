// x-plane-sim: a stand-in for X-Plane and its companion plugin, for trying the server without
// a simulator. Its process name contains "x-plane", so the server takes it for a running X-Plane.
#include <signal.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/configuration/config.hpp"
#include "core/runtime/logger.hpp"
#include "flight_model.hpp"
#include "layouts/scrambling.hpp"
#include "sim_folder.hpp"
#include "sim_options.hpp"
#include "support/temp_dir.hpp"
#include "texture_service.hpp"
#include "xplane/aircraft_data.hpp"
#include "xplane_udp.hpp"

namespace {

using namespace panelora;

// Blocks the stop signals in every thread started from here on, so that only the wait below
// receives them.
sigset_t block_stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // This changes the mask of the calling thread alone; threads it starts later inherit the mask,
    // while those already running keep their own.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The caller hands this same set to sigwait(), which requires its signals to be blocked
    // beforehand.
    return signals;
}

// The plugin's own commands: what it does with them here.
bool run_plugin_command(const std::string& command, const sim::SimFolder& folder,
                        const std::string& aircraft_id, const sim::TextureService& textures,
                        const sim::FlightModel& flight) {
    // The result tells the caller whether the command was one of the plugin's own; the match is
    // exact and case-sensitive.
    if (command == "PaneloraBridge/snapshot") {
        // prepare_xplane_folder() has already created this directory, which matters because
        // ofstream does not create missing ones. The fixed name means each snapshot replaces the
        // last one for the aircraft.
        const std::filesystem::path file = folder.plugin_data / (aircraft_id + ".tex2.webp");
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        // The snapshot is WebP even when the service streams PNG, to agree with the file's
        // extension.
        out << textures.panel_image(sim::ImageFormat::webp);
        core::log("[x-plane-sim] Panel snapshot written to ", file.string());
        return true;
    }
    if (command == "REZ/load") {
        return true;  // the panel definition is not used to cut the displays here
    }
    if (command == "Panelora/SimBrief/Load") {
        // Nothing is fetched: the command only logs the id last stored in the flight model.
        core::log("[x-plane-sim] SimBrief load for user id ",
                  flight.value("Panelora/SimBrief/UserID"));
        return true;
    }
    return false;
}

// Builds the parts in order of dependence and then sleeps until a stop signal. Locals are
// destroyed in reverse, so the UDP side, whose callback refers to the texture service, the folder
// and the flight, goes before all three. Returns 2 for an unusable deployment file and 0 after a
// signal; other failures leave as exceptions for main().
int run(const sim::SimOptions& options) {
    core::Config config;
    if (options.config_file && !core::load_deployment_file(*options.config_file, config)) {
        std::cerr << "x-plane-sim: cannot use the deployment file " << options.config_file->string()
                  << "\n";
        return 2;
    }
    const sim::AircraftProfile& profile = sim::profile_of(options.family);
    // This one key names the stored layout, the texture service's aircraft and the snapshot file,
    // so the three agree.
    const std::string aircraft_id = xplane::layout_database_key(profile.author, profile.icao);

    // Declared outside the branch so that the temporary directory object lives until run()
    // returns, not just until the path is built.
    std::optional<test::TempDir> temporary;
    std::filesystem::path xplane_dir;
    if (options.xplane_dir) {
        xplane_dir = *options.xplane_dir;
    } else {
        temporary.emplace();
        xplane_dir = temporary->path() / "X-Plane 12";
    }

    sim::FlightModel flight(options.family);
    const layouts::Scrambler scrambler(config.deployment.XOR_KEY);
    // Runs before either service starts, so a refused or unwritable folder ends the run before any
    // port is opened. The layout gets the same width and height as the texture service below,
    // which keeps its window rectangles in step with the drawn panel.
    const sim::SimFolder folder = sim::prepare_xplane_folder(
        xplane_dir, profile, aircraft_id,
        sim::aircraft_layout(profile, aircraft_id, options.width, options.height), scrambler,
        flight.datarefs());

    // Has to come before the texture service, whose constructor starts the frame thread: that
    // thread gets the mask in force at this moment.
    const sigset_t stop_signals = block_stop_signals();
    sim::TextureService textures(flight, {.port = config.PLUGIN_TEXTURE_PORT,
                                          .frames_per_second = options.frames_per_second,
                                          .width = options.width,
                                          .height = options.height,
                                          .format = options.format,
                                          .no_2d_panel = options.no_2d_panel,
                                          .aircraft = aircraft_id,
                                          .aircraft_path = folder.aircraft.string()});
    const Json plugin_datagram = {{"aircraft",
                                   {{"name", profile.name},
                                    {"icao", profile.icao},
                                    {"author", profile.author},
                                    {"path", folder.aircraft.string()}}}};
    sim::XplaneUdp xplane(flight, plugin_datagram,
                          {.xplane_port = config.XPLANE_PORT,
                           .server_port = config.MY_PORT,
                           .data_output = options.data_output},
                          [&](const std::string& command) {
                              // Captures by reference, so the folder, id, textures and flight must
                              // outlive the UDP object; their earlier declaration ensures it.
                              return run_plugin_command(command, folder, aircraft_id, textures,
                                                        flight);
                          });

    core::log("[x-plane-sim] Ready: ", profile.name, " (", aircraft_id, ") departing ",
              profile.airport, "; X-Plane UDP 127.0.0.1:", xplane.port(),
              ", plugin texture service 127.0.0.1:", textures.port(), ", server port ",
              config.MY_PORT, ", X-Plane folder ", xplane_dir.string());

    int received = 0;
    // The main thread does no work from here on; the services run on their own threads until
    // SIGINT or SIGTERM arrives.
    sigwait(&stop_signals, &received);
    core::log("[x-plane-sim] Stopping");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Set up ahead of option parsing and run(), so it outlives all that logs during the run.
    core::QueueLogger capture(core::LogCaptureOptions{nullptr, "logs", &std::cout, nullptr});
    const core::LogCaptureInstallation installed(capture);
    const auto parsed = sim::parse_sim_options(std::vector<std::string>(argv + 1, argv + argc));
    // Wrong usage exits with 2, a failure while running with 1, so a script can tell them apart.
    if (const auto* error = std::get_if<sim::SimOptionsError>(&parsed)) {
        std::cerr << "x-plane-sim: " << error->message << "\n" << sim::sim_usage();
        return 2;
    }
    const auto& options = std::get<sim::SimOptions>(parsed);
    // Help returns before run(), so asking for it creates no folder and opens no port.
    if (options.help) {
        std::cout << sim::sim_usage();
        return 0;
    }
    try {
        return run(options);
    } catch (const std::exception& error) {
        std::cerr << "x-plane-sim: " << error.what() << "\n";
        return 1;
    }
}
