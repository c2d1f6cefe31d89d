/*
 * Checks the process probes against real processes: a fake X-Plane that the test starts and stops,
 * and the test program itself.
 */
#include "core/platform/process_probes.hpp"

#include <gtest/gtest.h>

#include "support/fake_process.hpp"
#include "support/wait.hpp"

namespace panelora::core {
namespace {

TEST(ProcessProbesTest, XPlaneIsSeenByProcessNameWhileItRuns) {
    ASSERT_FALSE(is_xplane_running()) << "an X-Plane process runs on this machine already";
    test::FakeProcess xplane(test::FakeProcess::XPLANE);
    EXPECT_TRUE(test::eventually([] { return is_xplane_running(); }));

    // After stop() the probe is asked once, without a retry, so stop() must not return while the
    // process can still be seen.
    xplane.stop();
    EXPECT_FALSE(is_xplane_running());
    EXPECT_FALSE(is_msfs_running());
}

TEST(ProcessProbesTest, FindsProcessesByName) {
    const std::string name = test::own_process_name();
    EXPECT_TRUE(is_process_running({name}));
    EXPECT_FALSE(is_process_running({"no-such-process-name-here"}));
}

}  // namespace
}  // namespace panelora::core
