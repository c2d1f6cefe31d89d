// The named mutex across two real processes.
#include "core/platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/platform/os_services.hpp"
#include "windows/windows_test_support.hpp"

namespace panelora::core {
namespace {

// The probe started through the command shell: its status and what it printed.
FirewallSystem::CommandResult run_probe(const std::string& mutex_name) {
    const auto system = platform::firewall_system();
    std::string command = "\"";
    command += test::build_output("instance_probe.exe").string();
    command += "\" ";
    command += mutex_name;
    const auto result = system->run_command(command);
    if (!result) {
        ADD_FAILURE() << "the probe did not start";
        return {};
    }
    return *result;
}

TEST(SingleInstanceTest, ASecondCopyLeavesSilentlyWhileTheFirstHoldsTheMutex) {
    const std::string name = "Local\\PaneloraTest_" + std::to_string(std::random_device{}());
    {
        const SingleInstanceGuard first(0, name);
        ASSERT_TRUE(first.acquired());
        EXPECT_FALSE(SingleInstanceGuard(0, name).acquired());

        const auto second = run_probe(name);
        EXPECT_EQ(second.status, 0);
        EXPECT_EQ(second.output, "");
    }
    // The first copy gone, the next one runs.
    const auto next = run_probe(name);
    EXPECT_EQ(next.status, 3);
    EXPECT_EQ(next.output, "acquired\r\n");
}

TEST(SingleInstanceTest, TheServersMutexIsGlobal) {
    const SingleInstanceGuard guard(0);
    ASSERT_TRUE(guard.acquired());
    EXPECT_EQ(run_probe("Global\\PaneloraServer_Instance_Lock").status, 0);
}

}  // namespace
}  // namespace panelora::core
