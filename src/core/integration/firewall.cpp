#include "core/integration/firewall.hpp"

#include <exception>
#include <map>

#include "core/formats/text.hpp"
#include "core/formats/utf8.hpp"
#include "core/platform/files.hpp"
#include "core/platform/os_services.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::core {

namespace {

constexpr std::string_view CRLF = "\r\n";
constexpr std::string_view PROFILES = " profile=private,public,domain";

// Batch files expand %NAME% even inside quotes; a doubled percent sign stays one.
std::string batch_literal(std::string_view text) {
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

// How long the elevated script gets before the rules are checked again.
constexpr auto ELEVATED_SCRIPT_WAIT = std::chrono::seconds(3);

// Each rule's state: true present, false missing, null not checkable.
struct RuleCheck {
    Json details = Json::object();
    int missing = 0;
    int unknown = 0;
    bool permission_problem = false;
};

RuleCheck check_rules(const FirewallSystem& system) {
    RuleCheck check;
    for (const std::string_view name : FIREWALL_RULE_NAMES) {
        std::optional<FirewallSystem::CommandResult> result;
        try {
            result =
                system.run_command("netsh advfirewall firewall show rule name=" + in_quotes(name));
        } catch (const std::exception&) {
            result.reset();
        }
        const std::string key(name);
        if (!result) {
            check.details[key] = nullptr;
            ++check.unknown;
            check.permission_problem = true;
            continue;
        }
        // Only the rule's existence is tested: the output's wording depends on the language.
        const std::string output = drop_invalid_utf8(result->output);
        const bool present =
            result->status == 0 && !contains(output, "No rules match") && !trim(output).empty();
        check.details[key] = present;
        if (!present) {
            ++check.missing;
        }
    }
    return check;
}

}  // namespace

Json check_firewall_status(const Config& config, const SettingsStore& /*settings*/) {
    const auto system = platform::firewall_system();
    if (!system) {
        return Json{{"status", "skipped"}, {"message", "Not on Windows"}};
    }
    return check_firewall_status(config, *system);
}

bool setup_firewall_rules(const Config& config, const SettingsStore& /*settings*/) {
    const auto system = platform::firewall_system();
    return system && setup_firewall_rules(config, *system);
}

Json check_firewall_status(const Config& config, const FirewallSystem& system) {
    log("[Firewall] Verifying rules...");
    const RuleCheck first = check_rules(system);
    for (const std::string_view name : FIREWALL_RULE_NAMES) {
        const Json& state = first.details[std::string(name)];
        log(state.is_null()     ? "  [~] Cannot check: "
            : state.get<bool>() ? "  [OK] Found: "
                                : "  [X] Missing: ",
            name);
    }
    if (first.permission_problem && first.unknown == static_cast<int>(FIREWALL_RULE_NAMES.size())) {
        log("[Firewall] Could not verify rules (insufficient privileges).");
        log("[Firewall] If clients cannot connect, run '", FIREWALL_SCRIPT_NAME,
            "' as Administrator.");
        return Json{{"status", "skipped"},
                    {"message", "Insufficient privileges to check firewall"}};
    }
    if (first.missing == 0) {
        return Json{{"status", "ok"}, {"details", first.details}};
    }
    log("[Firewall] ", first.missing, " rule(s) missing. Attempting automatic setup...");
    if (!setup_firewall_rules(config, system)) {
        log("[Firewall] Automatic setup was declined or failed.");
        log("[Firewall] You can manually run '", FIREWALL_SCRIPT_NAME, "' as Administrator.");
        return Json{{"status", "missing_rules"}, {"details", first.details}};
    }
    log("[Firewall] Re-verifying rules after setup...");
    const RuleCheck again = check_rules(system);
    for (const std::string_view name : FIREWALL_RULE_NAMES) {
        const Json& state = again.details[std::string(name)];
        if (!state.is_null()) {
            log(state.get<bool>() ? "  [OK] Found: " : "  [X] Still missing: ", name);
        }
    }
    if (again.missing == 0) {
        log("[Firewall] All rules successfully installed!");
        return Json{{"status", "ok"}, {"details", again.details}};
    }
    log("[Firewall] Some rules could not be installed.");
    return Json{{"status", "missing_rules"}, {"details", again.details}};
}

bool setup_firewall_rules(const Config& config, const FirewallSystem& system) {
    try {
        const std::filesystem::path script =
            write_firewall_script(config, system.script_folder, system.executable);
        log("[Firewall] Requesting administrator privileges to add firewall rules...");
        const long long result = system.run_elevated(script);
        if (result > 32) {
            log("[Firewall] UAC prompt shown. Waiting for completion...");
            if (system.wait) {
                system.wait(ELEVATED_SCRIPT_WAIT);
            }
            return true;
        }
        log("[Firewall] Elevation declined or failed (code: ", result, ").");
        log("[Firewall] You can run '", script.string(), "' as Administrator later.");
        return false;
    } catch (const std::exception& error) {
        log("[Firewall] Error during firewall setup: ", error.what());
        return false;
    }
}

std::string firewall_script_text(const Config& config, const std::filesystem::path& executable) {
    const auto local_port = [](const char* direction, const char* protocol, std::uint16_t port) {
        return std::string(" dir=") + direction + " action=allow protocol=" + protocol +
               " localport=" + std::to_string(port) + std::string(PROFILES);
    };
    const std::string tails[] = {
        local_port("in", "TCP", config.WS_PORT),
        local_port("out", "TCP", config.WS_PORT),
        local_port("out", "UDP", config.DISCOVERY_BROADCAST_PORT),
        local_port("in", "UDP", config.MY_PORT),
        " dir=out action=allow protocol=UDP program=" +
            in_quotes(batch_literal(executable.string())) + std::string(PROFILES),
    };
    static_assert(std::size(tails) == FIREWALL_RULE_NAMES.size());

    std::string script;
    const auto line = [&script](std::string_view text) {
        script += text;
        script += CRLF;
    };
    line("@echo off");
    line("echo Configuring Windows Firewall for Panelora...");
    for (const std::string_view name : FIREWALL_RULE_NAMES) {
        line("netsh advfirewall firewall delete rule name=" + in_quotes(name) + " >nul 2>&1");
    }
    for (std::size_t i = 0; i < FIREWALL_RULE_NAMES.size(); ++i) {
        line("netsh advfirewall firewall add rule name=" + in_quotes(FIREWALL_RULE_NAMES[i]) +
             tails[i]);
    }
    line("echo.");
    line("echo Firewall configuration complete!");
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
