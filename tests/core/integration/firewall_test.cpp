/*
 * Checks the firewall code's behaviour off Windows and the batch script it generates, without
 * running that script. The script is compared line by line, because netsh acts on its exact
 * wording, and its line ends are checked along the way. The program path is passed in as an
 * argument, so Windows paths can be tested on other platforms too.
 */
#include "core/integration/firewall.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace panelora::core {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Splits at CR LF and drops the separators. Text after the last CR LF would leave start short of
// the size and fail the expectation: "a\r\nb" stops with start at 3 of 4. An empty text passes and
// gives no lines.
std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, text.size()) << "every line, the last one too, ends in CR LF";
    return lines;
}

TEST(FirewallTest, OffWindowsNothingIsCheckedOrSetUp) {
#if defined(_WIN32)
    // GTEST_SKIP returns from the test, so on Windows the expectations below are compiled but not
    // run.
    GTEST_SKIP() << "on Windows the check runs: windows_tests drive it against a stand-in system";
#endif
    const Config config;
    const test::TempDir dir;
    const JsonFileSettingsStore settings(dir / "settings.json");
    EXPECT_EQ(check_firewall_status(config, settings),
              (Json{{"status", "skipped"}, {"message", "Not on Windows"}}));
    EXPECT_FALSE(setup_firewall_rules(config, settings));
}

TEST(FirewallTest, TheScriptRecreatesTheFiveRulesForThePortOfThisRun) {
    Config config;
    config.WS_PORT = 9000;  // from the command line, whatever the setting holds
    const test::TempDir dir;

    const auto script = write_firewall_script(config, dir.path(), "C:\\Tools\\server.exe");

    EXPECT_EQ(script, dir / "setup_firewall.bat");
    // The order matters: the old rules are deleted first, because netsh would add a second rule of
    // the same name beside an existing one. Deleting a rule that is not there only prints a
    // message, which goes to nul. Port 9000 appears in both TCP rules, while the texture rule is
    // bound to the program instead of a port.
    const char* const expected[] = {
        "@echo off",
        "echo Configuring Windows Firewall for Panelora...",
        R"x(netsh advfirewall firewall delete rule name="Panelora WebSocket (TCP-In)" >nul 2>&1)x",
        R"x(netsh advfirewall firewall delete rule name="Panelora WebSocket (TCP-Out)" >nul 2>&1)x",
        R"x(netsh advfirewall firewall delete rule name="Panelora Discovery (UDP-Out)" >nul 2>&1)x",
        R"x(netsh advfirewall firewall delete rule name="Panelora UDP Recv (UDP-In)" >nul 2>&1)x",
        R"x(netsh advfirewall firewall delete rule name="Panelora UDP Texture (UDP-Out)" >nul 2>&1)x",
        R"x(netsh advfirewall firewall add rule name="Panelora WebSocket (TCP-In)" dir=in action=allow protocol=TCP localport=9000 profile=private,public,domain)x",
        R"x(netsh advfirewall firewall add rule name="Panelora WebSocket (TCP-Out)" dir=out action=allow protocol=TCP localport=9000 profile=private,public,domain)x",
        R"x(netsh advfirewall firewall add rule name="Panelora Discovery (UDP-Out)" dir=out action=allow protocol=UDP localport=49002 profile=private,public,domain)x",
        R"x(netsh advfirewall firewall add rule name="Panelora UDP Recv (UDP-In)" dir=in action=allow protocol=UDP localport=49005 profile=private,public,domain)x",
        R"x(netsh advfirewall firewall add rule name="Panelora UDP Texture (UDP-Out)" dir=out action=allow protocol=UDP program="C:\Tools\server.exe" profile=private,public,domain)x",
        "echo.",
        "echo Firewall configuration complete!",
        "pause",
    };
    EXPECT_THAT(crlf_lines(test::read_file(script)), ElementsAreArray(expected));
}

TEST(FirewallTest, APercentSignInTheProgramPathSurvivesTheBatchInterpreter) {
    // In a batch file a single percent sign can start a variable and vanish from the path; a
    // doubled one is read as one literal sign, so 100%%Sim reaches netsh as 100%Sim.
    EXPECT_THAT(firewall_script_text(Config{}, "C:\\Games\\100%Sim\\server.exe"),
                HasSubstr(R"x(program="C:\Games\100%%Sim\server.exe")x"));
}

}  // namespace
}  // namespace panelora::core
