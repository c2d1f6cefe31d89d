/*
 * Checks the guard against a second copy: the first State to claim a port holds it through its
 * socket, a second claim fails without a socket, and succeeds once the first State is destroyed.
 */
#include "core/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "support/ports.hpp"

namespace panelora::core {
namespace {

TEST(SingleInstanceTest, SecondGuardIsRefusedUntilTheFirstIsGone) {
    const std::uint16_t port = test::free_port(SOCK_STREAM);
    auto first = std::make_unique<State>();
    ASSERT_TRUE(enforce_single_instance(*first, port));
    EXPECT_TRUE(first->SINGLE_INSTANCE_SOCKET.valid());

    State second;
    EXPECT_FALSE(enforce_single_instance(second, port));
    EXPECT_FALSE(second.SINGLE_INSTANCE_SOCKET.valid());

    first.reset();  // the first copy ends
    EXPECT_TRUE(enforce_single_instance(second, port));
}

}  // namespace
}  // namespace panelora::core
