#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "core/command_line.hpp"

int main(int argc, char** argv) {
    using namespace panelora;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = core::parse_command_line(args);
    if (const auto* error = std::get_if<core::CommandLineError>(&parsed)) {
        std::cerr << "panelora-server: " << error->message << "\n"
                  << core::command_line_usage("panelora-server");
        return 2;
    }
    const auto& options = std::get<core::CommandLine>(parsed);
    if (options.help) {
        std::cout << core::command_line_usage("panelora-server");
        return 0;
    }
    return 0;
}
