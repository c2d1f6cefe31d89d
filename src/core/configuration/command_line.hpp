#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace panelora::core {

// What the command line asks for. Values given here override the user's settings for this run
// only.
struct CommandLine {
    bool headless = false;
    bool help = false;
    bool debug = false;
    std::optional<std::filesystem::path> config_file;
    std::optional<std::uint16_t> ws_port;
    std::optional<std::filesystem::path> xplane_path;
};

struct CommandLineError {
    std::string message;
};

std::variant<CommandLine, CommandLineError> parse_command_line(
    const std::vector<std::string>& args);

// The text printed by --help.
std::string command_line_usage(const std::string& program_name);

}  // namespace panelora::core
