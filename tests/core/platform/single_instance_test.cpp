#include "core/platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "support/ports.hpp"

namespace panelora::core {
namespace {

TEST(SingleInstanceTest, SecondGuardIsRefusedUntilTheFirstIsGone) {
    const std::uint16_t port = test::free_port(SOCK_STREAM);
    auto first = std::make_unique<SingleInstanceGuard>(port);
    ASSERT_TRUE(first->acquired());

    EXPECT_FALSE(SingleInstanceGuard(port).acquired());

    first.reset();  // the first copy ends
    EXPECT_TRUE(SingleInstanceGuard(port).acquired());
}

}  // namespace
}  // namespace panelora::core
