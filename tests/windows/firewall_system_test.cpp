// The firewall check's real system: commands through the command shell and the elevated run
// through the shell's "runas" verb (Wine starts it without a prompt).
#include <gtest/gtest.h>

#include "core/platform/os_services.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "windows/windows_test_support.hpp"

namespace panelora::core {
namespace {

namespace fs = std::filesystem;

TEST(FirewallSystemTest, ItsFilesAreTheProgramsOwn) {
    const auto system = platform::firewall_system();
    ASSERT_TRUE(system);
    EXPECT_EQ(system->executable, test::build_output("windows_tests.exe"));
    EXPECT_EQ(system->script_folder, test::build_output("windows_tests.exe").parent_path());
}

TEST(FirewallSystemTest, ACommandsStatusAndBothOutputsComeBack) {
    test::CapturedLog log;
    const auto system = platform::firewall_system();
    const auto result = system->run_command("echo out& echo err 1>&2& exit /b 3");
    ASSERT_TRUE(result) << testing::PrintToString(log.lines());
    EXPECT_EQ(result->status, 3);
    EXPECT_NE(result->output.find("out"), std::string::npos) << result->output;
    EXPECT_NE(result->output.find("err"), std::string::npos) << result->output;
    // Quotes inside the command reach it as they are.
    const auto quoted = system->run_command(R"x(echo "Panelora WebSocket (TCP-In)")x");
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->output, "\"Panelora WebSocket (TCP-In)\"\r\n");
}

TEST(FirewallSystemTest, TheElevatedRunStartsTheScript) {
    const test::TempDir dir;
    const fs::path marker = dir / "ran.txt";
    const fs::path script = dir / "setup_firewall.bat";
    test::write_file(script, "@echo off\r\necho done> \"" + marker.string() + "\"\r\n");

    const auto system = platform::firewall_system();
    EXPECT_GT(system->run_elevated(script), 32);
    EXPECT_TRUE(test::eventually([&] { return fs::exists(marker); }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace panelora::core
