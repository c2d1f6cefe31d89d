#include "core/platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/net/sockets.hpp"
#include "support/ports.hpp"
#include "support/wait.hpp"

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

TEST(SingleInstanceTest, ASecondCopyAsksTheFirstToShowItsWindow) {
    const std::uint16_t port = test::free_port(SOCK_STREAM);
    auto first = std::make_unique<SingleInstanceGuard>(port);
    ASSERT_TRUE(first->acquired());
    auto second = std::make_unique<SingleInstanceGuard>(port);
    ASSERT_FALSE(second->acquired());
    EXPECT_FALSE(second->ask_first_copy_to_show()) << "no window to show yet";

    std::atomic<int> shown{0};
    std::atomic<std::thread::id> shown_on;
    first->on_show_request([&] {
        shown_on = std::this_thread::get_id();
        ++shown;
    });
    // The request is answered on the guard's own thread, at once or (an event on Windows) soon.
    EXPECT_TRUE(second->ask_first_copy_to_show());
    EXPECT_TRUE(test::eventually([&] { return shown == 1; }));
    EXPECT_NE(shown_on.load(), std::this_thread::get_id()) << "on the guard's own thread";
    EXPECT_TRUE(second->ask_first_copy_to_show());
    EXPECT_TRUE(test::eventually([&] { return shown == 2; }));
    EXPECT_FALSE(first->ask_first_copy_to_show()) << "the first copy does not ask itself";
    first->on_show_request({});  // withdrawn, as when the window goes
    EXPECT_FALSE(second->ask_first_copy_to_show());
    EXPECT_EQ(shown, 2);

    first.reset();
    EXPECT_FALSE(second->ask_first_copy_to_show()) << "nobody left to ask";
    second.reset();  // the second copy ends, as it does once it has asked
    // What the exchanges left behind keeps no later copy from taking the lock at once.
    EXPECT_TRUE(SingleInstanceGuard(port).acquired());
}

}  // namespace
}  // namespace panelora::core
