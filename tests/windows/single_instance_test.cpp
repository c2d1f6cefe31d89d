// The named mutex across two real processes.
#include "core/platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "core/platform/os_services.hpp"
#include "support/wait.hpp"
#include "windows/windows_test_support.hpp"

namespace panelora::core {
namespace {

// The probe started through the command shell: its status and what it printed. With a show
// event, a second copy asks the first to show its window.
FirewallSystem::CommandResult run_probe(const std::string& mutex_name,
                                        const std::string& show_event = {}) {
    const auto system = platform::firewall_system();
    std::string command = "\"";
    command += test::build_output("instance_probe.exe").string();
    command += "\" ";
    command += mutex_name;
    if (!show_event.empty()) {
        command += " " + show_event;
    }
    const auto result = system->run_command(command);
    if (!result) {
        ADD_FAILURE() << "the probe did not start";
        return {};
    }
    return *result;
}

TEST(SingleInstanceTest, ASecondCopyLeavesSilentlyWhileTheFirstHoldsTheMutex) {
    const std::string name = "Local\\PaneloraTest_" + std::to_string(std::random_device{}());
    const std::string show_event = name + "_Show";
    {
        std::atomic<int> shown{0};
        std::atomic<DWORD> shown_on{0};
        SingleInstanceGuard first(0, name, show_event);
        ASSERT_TRUE(first.acquired());
        EXPECT_FALSE(SingleInstanceGuard(0, name, show_event).acquired());

        const auto second = run_probe(name);
        EXPECT_EQ(second.status, 0);
        EXPECT_EQ(second.output, "");

        // A second copy with a display asks the first to show its window: not taken while the
        // first has none, then taken, each time on the first copy's own thread.
        EXPECT_EQ(run_probe(name, show_event).output, "not shown\r\n");
        first.on_show_request([&] {
            shown_on = ::GetCurrentThreadId();
            ++shown;
        });
        for (int request = 1; request <= 2; ++request) {
            const auto asking = run_probe(name, show_event);
            EXPECT_EQ(asking.status, 0);
            EXPECT_EQ(asking.output, "shown\r\n");
            EXPECT_TRUE(test::eventually([&] { return shown == request; }));
        }
        EXPECT_NE(shown_on.load(), ::GetCurrentThreadId());
        // Withdrawn (the window is going), the request is no longer taken.
        first.on_show_request({});
        EXPECT_EQ(run_probe(name, show_event).output, "not shown\r\n");
        EXPECT_EQ(shown, 2);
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
