#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/configuration/config.hpp"
#include "core/configuration/settings_store.hpp"
#include "core/formats/json.hpp"

namespace panelora::core {

// The rules the clients need, in the order they are checked, deleted and added: WebSocket in
// and out on the WebSocket port, discovery out, X-Plane datagrams in, display frames out.
inline constexpr std::array<std::string_view, 5> FIREWALL_RULE_NAMES = {
    "Panelora WebSocket (TCP-In)", "Panelora WebSocket (TCP-Out)",   "Panelora Discovery (UDP-Out)",
    "Panelora UDP Recv (UDP-In)",  "Panelora UDP Texture (UDP-Out)",
};

inline constexpr std::string_view FIREWALL_SCRIPT_NAME = "setup_firewall.bat";

// What the firewall check needs of the system, so that it can run against a stand-in.
struct FirewallSystem {
    struct CommandResult {
        int status = 0;
        std::string output;  // standard output and standard error together
    };
    // Runs a command line through the command shell; nullopt when it could not be run at all.
    std::function<std::optional<CommandResult>(const std::string& command)> run_command;
    // Asks the system shell to open `script` with administrator rights (the elevation prompt);
    // the shell's result, greater than 32 when the script was started.
    std::function<long long(const std::filesystem::path& script)> run_elevated;
    // Gives the elevated script time to finish.
    std::function<void(std::chrono::milliseconds)> wait;
    // Where the script is written (the executable folder) and the program the frame rule names.
    std::filesystem::path script_folder;
    std::filesystem::path executable;
};

// Verifies that the firewall lets the clients in and offers to add missing rules. Only Windows
// has such rules to manage; elsewhere the result is
// {"status": "skipped", "message": "Not on Windows"}. Never throws.
Json check_firewall_status(const Config& config, const SettingsStore& settings);

// Writes the script that recreates the rules and starts it elevated; true when it was started.
// Always false off Windows. Never throws.
bool setup_firewall_rules(const Config& config, const SettingsStore& settings);

// The same two on a given system: the check runs "netsh advfirewall firewall show rule" for each
// rule, and the setup writes the script for config.WS_PORT and runs it elevated.
Json check_firewall_status(const Config& config, const FirewallSystem& system);
bool setup_firewall_rules(const Config& config, const FirewallSystem& system);

// The batch script that deletes and re-adds the five rules, lines ending in CR LF, for the
// WebSocket port of this run (config.WS_PORT: the setting or the command line's). The frame rule
// names `executable`, the program whose datagrams may leave.
std::string firewall_script_text(const Config& config, const std::filesystem::path& executable);

// Writes the script into `folder`, replacing an earlier one, and returns its path. Throws
// std::runtime_error or std::filesystem::filesystem_error when it cannot be written.
std::filesystem::path write_firewall_script(const Config& config,
                                            const std::filesystem::path& folder,
                                            const std::filesystem::path& executable);

}  // namespace panelora::core
