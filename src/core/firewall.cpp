/*
 * Builds the text of a Windows batch script that recreates the server's firewall rules, and writes
 * it to a folder. The two entry points that would check or apply rules on the running system only
 * give their fixed off-Windows answers here. Rule names and rule details live in two parallel
 * arrays joined by index.
 */
#include "core/firewall.hpp"

#include "core/files.hpp"

namespace panelora::core {

namespace {

constexpr std::string_view CRLF = "\r\n";
constexpr std::string_view PROFILES = " profile=private,public,domain";

// Batch files expand %NAME% even inside quotes; a doubled percent sign stays one.
std::string batch_literal(std::string_view text) {
    // For example "C:\50%\app.exe" becomes "C:\50%%\app.exe".
    std::string escaped;
    for (const char c : text) {
        escaped += c;
        if (c == '%') {
            escaped += '%';
        }
    }
    return escaped;
}

std::string in_quotes(std::string_view text) {
    std::string result;
    result.reserve(text.size() + 2);
    result.append(1, '"').append(text).append(1, '"');
    return result;
}

}  // namespace

Json check_firewall_status(const Config&, const SettingsStore&) {
    return Json{{"status", "skipped"}, {"message", "Not on Windows"}};
}

bool setup_firewall_rules(const Config&, const SettingsStore&) {
    return false;
}

std::string firewall_script_text(const Config& config, const std::filesystem::path& executable) {
    // Yields the part of a rule after its name, hence the leading space: " dir=in action=allow
    // protocol=TCP localport=8080" plus the profiles.
    const auto local_port = [](const char* direction, const char* protocol, std::uint16_t port) {
        return std::string(" dir=") + direction + " action=allow protocol=" + protocol +
               " localport=" + std::to_string(port) + std::string(PROFILES);
    };
    // The entries must stand in the order of FIREWALL_RULE_NAMES, since the index alone pairs
    // them.
    const std::string tails[] = {
        local_port("in", "TCP", config.WS_PORT),
        local_port("out", "TCP", config.WS_PORT),
        local_port("out", "UDP", config.DISCOVERY_BROADCAST_PORT),
        local_port("in", "UDP", config.MY_PORT),
        " dir=out action=allow protocol=UDP program=" +
            in_quotes(batch_literal(executable.string())) + std::string(PROFILES),
    };
    // Catches a rule added to one array only; a changed order still compiles.
    static_assert(std::size(tails) == FIREWALL_RULE_NAMES.size());

    std::string script;
    const auto line = [&script](std::string_view text) {
        script += text;
        script += CRLF;
    };
    line("@echo off");
    line("echo Configuring Windows Firewall for Panelora...");
    // netsh adds a second rule when the name already exists, so old ones go first. Their output is
    // discarded because deleting a rule that does not exist prints an error.
    for (const std::string_view name : FIREWALL_RULE_NAMES) {
        line("netsh advfirewall firewall delete rule name=" + in_quotes(name) + " >nul 2>&1");
    }
    for (std::size_t i = 0; i < FIREWALL_RULE_NAMES.size(); ++i) {
        line("netsh advfirewall firewall add rule name=" + in_quotes(FIREWALL_RULE_NAMES[i]) +
             tails[i]);
    }
    line("echo.");
    line("echo Firewall configuration complete!");
    // Keeps the console window open until a key is pressed, so the result can be read.
    line("pause");
    return script;
}

std::filesystem::path write_firewall_script(const Config& config,
                                            const std::filesystem::path& folder,
                                            const std::filesystem::path& executable) {
    std::filesystem::path script = folder / FIREWALL_SCRIPT_NAME;
    replace_file(script, firewall_script_text(config, executable));
    return script;
}

}  // namespace panelora::core
