#include "core/configuration/command_line.hpp"

#include <charconv>

namespace panelora::core {

std::variant<CommandLine, CommandLineError> parse_command_line(
    const std::vector<std::string>& args) {
    CommandLine options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto next_value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                return std::nullopt;
            }
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--debug") {
            options.debug = true;
        } else if (arg == "--config" || arg == "--xplane-path") {
            const auto value = next_value();
            if (!value || value->empty()) {
                return CommandLineError{arg + " needs a path"};
            }
            (arg == "--config" ? options.config_file : options.xplane_path) = *value;
        } else if (arg == "--ws-port") {
            const auto value = next_value();
            unsigned port = 0;
            const char* end = value ? value->data() + value->size() : nullptr;
            if (!value || std::from_chars(value->data(), end, port).ptr != end || port < 1 ||
                port > 65535) {
                return CommandLineError{"--ws-port needs a port number from 1 to 65535"};
            }
            options.ws_port = static_cast<std::uint16_t>(port);
        } else {
            return CommandLineError{"unknown option: " + arg};
        }
    }
    return options;
}

std::string command_line_usage(const std::string& program_name) {
    return "Usage: " + program_name +
           " [OPTIONS]\n"
           "\n"
           "Companion server for home flight simulation: live telemetry, remote control and\n"
           "cockpit display streaming for the cockpit apps on the local network.\n"
           "\n"
           "Options:\n"
           "  --headless          run the network service without a window (chosen\n"
           "                      automatically when no display is available)\n"
           "  --config FILE       deployment file (default: $PANELORA_CONFIG, then\n"
           "                      deployment.json beside the executable, then\n"
           "                      /etc/panelora-server/deployment.json when installed)\n"
           "  --ws-port N         WebSocket port for this run (default: the WSPort setting, 8080)\n"
           "  --debug             debug mode: debug lines and the log file in ./logs\n"
           "  --xplane-path DIR   X-Plane folder for this run (default: detected)\n"
           "  -h, --help          print this help and exit\n";
}

}  // namespace panelora::core
