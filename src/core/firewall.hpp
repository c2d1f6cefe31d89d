#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "core/json.hpp"
#include "core/settings_store.hpp"

namespace panelora::core {

// The rules the clients need, in the order they are checked, deleted and added: WebSocket in
// and out on the WebSocket port, discovery out, X-Plane datagrams in, display frames out.
inline constexpr std::array<std::string_view, 5> FIREWALL_RULE_NAMES = {
    "Panelora WebSocket (TCP-In)", "Panelora WebSocket (TCP-Out)",   "Panelora Discovery (UDP-Out)",
    "Panelora UDP Recv (UDP-In)",  "Panelora UDP Texture (UDP-Out)",
};

inline constexpr std::string_view FIREWALL_SCRIPT_NAME = "setup_firewall.bat";

// Verifies that the firewall lets the clients in and offers to add missing rules. Only Windows
// has such rules to manage; elsewhere the result is
// {"status": "skipped", "message": "Not on Windows"}. Never throws.
Json check_firewall_status(const Config& config, const SettingsStore& settings);

// Writes the script that recreates the rules and starts it elevated; true when it was started.
// Always false off Windows. Never throws.
bool setup_firewall_rules(const Config& config, const SettingsStore& settings);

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
