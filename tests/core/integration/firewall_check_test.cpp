// The firewall check and setup on a stand-in system: which rules count as present, when the
// elevated script is started, and what the result says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "core/integration/firewall.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace panelora::core {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view SHOW = "netsh advfirewall firewall show rule name=";

// The rules that exist, what `netsh` answers, and what the elevated run does.
class StandInFirewall {
  public:
    // The callbacks capture this, so the object must stay where it was built; a copy's system
    // would still call into the original. Nothing here starts a process or sleeps.
    explicit StandInFirewall(const std::filesystem::path& folder) {
        system.script_folder = folder;
        system.executable = "C:\\Panelora\\panelora-server.exe";
        system.run_command = [this](const std::string& command) { return answer(command); };
        system.run_elevated = [this](const std::filesystem::path& script) {
            elevated.push_back(script);
            // Results above 32 count as a successful start, and only then may the rules appear.
            // With install_on_elevation off, the start succeeds but the rules stay missing.
            if (elevation_result > 32 && install_on_elevation) {
                for (const std::string_view rule : FIREWALL_RULE_NAMES) {
                    present[std::string(rule)] = true;
                }
            }
            return elevation_result;
        };
        // Adds up the requested time instead of sleeping, so a test can check the pause without
        // spending it.
        system.wait = [this](std::chrono::milliseconds time) { waited += time; };
    }

    // Answers one show command. The rule name is what remains after SHOW without its two quotes,
    // hence the offset of 1 and the length reduced by 2. A command shorter than SHOW plus one
    // character would make substr throw.
    std::optional<FirewallSystem::CommandResult> answer(const std::string& command) {
        commands.push_back(command);
        const std::string rule = command.substr(SHOW.size() + 1, command.size() - SHOW.size() - 2);
        // No value means that the command could not run at all, which differs from status 1, where
        // it ran and found no rule. The attempt is recorded in commands either way.
        if (unrunnable) {
            return std::nullopt;
        }
        // The lookup inserts false for a name not seen before, so rules count as missing until a
        // test marks them present.
        if (present[rule]) {
            return FirewallSystem::CommandResult{0, "Rule Name: " + rule + "\r\nEnabled: Yes\r\n"};
        }
        // netsh in English says so; in other languages only the status tells.
        return FirewallSystem::CommandResult{
            1, english ? "No rules match the specified criteria." : "Keine Regeln"};
    }

    FirewallSystem system;
    std::map<std::string, bool> present;
    std::vector<std::string> commands;
    std::vector<std::filesystem::path> elevated;
    std::chrono::milliseconds waited{0};
    long long elevation_result = 42;
    bool install_on_elevation = true;
    bool english = true;
    bool unrunnable = false;
};

class FirewallCheckTest : public ::testing::Test {
  protected:
    void all_present() {
        for (const std::string_view rule : FIREWALL_RULE_NAMES) {
            firewall.present[std::string(rule)] = true;
        }
    }

    // Members are built in this order: the folder has to exist before the firewall takes its path,
    // and it outlives the firewall on the way out.
    const test::TempDir dir;
    StandInFirewall firewall{dir.path()};
    Config config;
    test::CapturedLog log;
};

TEST_F(FirewallCheckTest, AllRulesPresentIsOkWithoutAPrompt) {
    all_present();
    const Json result = check_firewall_status(config, firewall.system);

    EXPECT_EQ(result["status"], "ok");
    EXPECT_EQ(result["details"].size(), 5U);
    EXPECT_EQ(result["details"]["Panelora UDP Recv (UDP-In)"], true);
    EXPECT_EQ(firewall.commands.size(), 5U);
    EXPECT_EQ(firewall.commands[0],
              R"x(netsh advfirewall firewall show rule name="Panelora WebSocket (TCP-In)")x");
    EXPECT_TRUE(firewall.elevated.empty());
    EXPECT_TRUE(log.contains("[OK] Found: Panelora UDP Texture (UDP-Out)"));
}

TEST_F(FirewallCheckTest, MissingRulesAreRecreatedElevatedForThePortOfThisRun) {
    all_present();
    firewall.present["Panelora WebSocket (TCP-In)"] = false;
    firewall.present["Panelora WebSocket (TCP-Out)"] = false;
    firewall.english = false;  // the status alone marks a missing rule
    // A port other than the default shows that the script takes it from the config passed in.
    config.WS_PORT = 9000;

    const Json result = check_firewall_status(config, firewall.system);

    ASSERT_EQ(firewall.elevated.size(), 1U);
    EXPECT_EQ(firewall.elevated[0], dir / "setup_firewall.bat");
    EXPECT_THAT(test::read_file(firewall.elevated[0]),
                HasSubstr("dir=in action=allow protocol=TCP localport=9000 "));
    EXPECT_THAT(test::read_file(firewall.elevated[0]),
                HasSubstr(R"(program="C:\Panelora\panelora-server.exe")"));
    EXPECT_EQ(firewall.waited, std::chrono::seconds(3));
    // Five rules are queried before the setup and the same five again after the wait, even though
    // only two were missing. The details in the result come from the second round.
    EXPECT_EQ(firewall.commands.size(), 10U);  // checked again after the setup
    EXPECT_EQ(result["status"], "ok");
    EXPECT_EQ(result["details"]["Panelora WebSocket (TCP-In)"], true);
    EXPECT_TRUE(log.contains("[Firewall] 2 rule(s) missing. Attempting automatic setup..."));
    EXPECT_TRUE(log.contains("[Firewall] All rules successfully installed!"));
}

TEST_F(FirewallCheckTest, ADeclinedPromptLeavesTheFirstDetails) {
    firewall.elevation_result = 5;  // access denied: the user said no
    const Json result = check_firewall_status(config, firewall.system);

    EXPECT_EQ(result["status"], "missing_rules");
    EXPECT_EQ(result["details"]["Panelora Discovery (UDP-Out)"], false);
    // With the prompt declined there is no second round and no wait, so the details still show the
    // first answers.
    EXPECT_EQ(firewall.commands.size(), 5U);
    EXPECT_EQ(firewall.waited, std::chrono::milliseconds(0));
    EXPECT_TRUE(log.contains("[Firewall] Elevation declined or failed (code: 5)."));
    EXPECT_TRUE(log.contains("[Firewall] Automatic setup was declined or failed."));
}

TEST_F(FirewallCheckTest, ASetupThatInstallsTooLittleStaysMissing) {
    // The elevated start itself reports success with 42; only the second check can reveal that the
    // rules are still absent.
    firewall.install_on_elevation = false;
    const Json result = check_firewall_status(config, firewall.system);

    EXPECT_EQ(result["status"], "missing_rules");
    EXPECT_TRUE(log.contains("[X] Still missing: Panelora WebSocket (TCP-In)"));
    EXPECT_TRUE(log.contains("[Firewall] Some rules could not be installed."));
}

TEST_F(FirewallCheckTest, CommandsThatCannotRunMeanInsufficientPrivileges) {
    firewall.unrunnable = true;
    // Being unable to ask is reported as skipped, not as missing rules, so the user gets no
    // elevation prompt on the strength of an unknown state.
    EXPECT_EQ(
        check_firewall_status(config, firewall.system),
        (Json{{"status", "skipped"}, {"message", "Insufficient privileges to check firewall"}}));
    EXPECT_TRUE(firewall.elevated.empty());
    EXPECT_TRUE(log.contains("[~] Cannot check: Panelora WebSocket (TCP-In)"));
}

TEST_F(FirewallCheckTest, AScriptThatCannotBeWrittenIsReportedNotStarted) {
    // The parent folders do not exist, so writing the script fails. The failure must come back as
    // false with a log line, before anything is started elevated.
    firewall.system.script_folder = dir / "no" / "such" / "folder";
    EXPECT_FALSE(setup_firewall_rules(config, firewall.system));
    EXPECT_TRUE(firewall.elevated.empty());
    EXPECT_TRUE(log.contains("[Firewall] Error during firewall setup: "));
}

}  // namespace
}  // namespace panelora::core
