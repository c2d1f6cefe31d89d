#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/platform/process_probes.hpp"
#include "support/temp_dir.hpp"

namespace panelora::core {
namespace {

namespace fs = std::filesystem;

// A program that has ended keeps its entry, and its name, in the process table until its parent
// collects it: at once for a parent that waits, never for one that does not (or an init that
// collects orphans only now and then). X-Plane that quit is not running meanwhile.
TEST(ProcessProbesTest, AnXPlaneThatEndedIsNotRunningBeforeItIsCollected) {
    ASSERT_FALSE(is_xplane_running()) << "an X-Plane process runs on this machine already";
    const test::TempDir dir;
    const fs::path program = dir / "X-Plane-x86_64";
    fs::create_symlink("/bin/true", program);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(ended.si_code, CLD_EXITED);
    EXPECT_EQ(process_name(pid), "X-Plane-x86_64") << "the ended program keeps its entry";

    EXPECT_FALSE(is_xplane_running());
    ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace panelora::core
