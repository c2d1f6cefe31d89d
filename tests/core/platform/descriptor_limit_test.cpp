#include "core/platform/descriptor_limit.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

#if defined(_WIN32)

namespace panelora::core {
namespace {

TEST(DescriptorLimitTest, TheSoftLimitIsRaisedToTheHardOneQuietly) {
    GTEST_SKIP() << "Windows has no limit of open descriptors to raise";
}

}  // namespace
}  // namespace panelora::core

#else

#include <sys/resource.h>

namespace panelora::core {
namespace {

rlimit open_file_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit;
}

void set_soft_limit(rlim_t soft) {
    rlimit limit = open_file_limit();
    limit.rlim_cur = soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
}

// Only the soft limit is lowered: a process may raise it again, never its hard limit.
class DescriptorLimitTest : public ::testing::Test {
  protected:
    ~DescriptorLimitTest() override { ::setrlimit(RLIMIT_NOFILE, &_original); }

  private:
    rlimit _original = open_file_limit();
};

TEST_F(DescriptorLimitTest, TheSoftLimitIsRaisedToTheHardOneQuietly) {
    const rlim_t hard = open_file_limit().rlim_max;
    ASSERT_GT(hard, 64u) << "the test needs room between the two limits";
    test::CapturedLog log;
    set_soft_limit(64);
    raise_open_file_limit();
    const rlim_t raised = open_file_limit().rlim_cur;
    EXPECT_GT(raised, 64u);
    if (hard != RLIM_INFINITY) {
        EXPECT_EQ(raised, hard);
    }
    raise_open_file_limit();  // already there: nothing to do
    EXPECT_EQ(open_file_limit().rlim_cur, raised);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace panelora::core

#endif
