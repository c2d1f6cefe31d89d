/*
 * Holds the settings that the command-line parser fills and the start-up code reads, with the
 * initial values serving as the defaults for options not given.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "display_renderer.hpp"
#include "flight_model.hpp"

namespace panelora::sim {

// What the stand-in's command line asks for.
struct SimOptions {
    bool help = false;
    // When unset, the configuration keeps its built-in values.
    std::optional<std::filesystem::path> config_file;
    Family family = Family::toliss;
    // When unset, the run uses a temporary folder.
    std::optional<std::filesystem::path> xplane_dir;
    int frames_per_second = 30;
    int width = 400;
    int height = 400;
    ImageFormat format = ImageFormat::png;
    bool no_2d_panel = false;
    bool data_output = false;
};

struct SimOptionsError {
    std::string message;
};

std::variant<SimOptions, SimOptionsError> parse_sim_options(const std::vector<std::string>& args);

std::string sim_usage();

}  // namespace panelora::sim
