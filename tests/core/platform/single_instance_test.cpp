#include "core/platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/net/sockets.hpp"
#include "support/ports.hpp"
#include "support/sockets.hpp"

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
    const SingleInstanceGuard second(port);
    ASSERT_FALSE(second.acquired());
    EXPECT_FALSE(second.ask_first_copy_to_show()) << "no window to show yet";

    std::atomic<int> shown{0};
    std::atomic<std::thread::id> shown_on;
    first->on_show_request([&] {
        shown_on = std::this_thread::get_id();
        ++shown;
    });
    EXPECT_TRUE(second.ask_first_copy_to_show());
    EXPECT_EQ(shown, 1);
    EXPECT_NE(shown_on.load(), std::this_thread::get_id()) << "on the guard's own thread";
    EXPECT_TRUE(second.ask_first_copy_to_show());
    EXPECT_EQ(shown, 2);
    EXPECT_FALSE(first->ask_first_copy_to_show()) << "the first copy does not ask itself";
    first->on_show_request({});  // withdrawn, as when the window goes
    EXPECT_FALSE(second.ask_first_copy_to_show());
    EXPECT_EQ(shown, 2);

    first.reset();
    EXPECT_FALSE(second.ask_first_copy_to_show()) << "nobody left to ask";
    // What the exchanges left behind keeps no later copy from taking the lock at once.
    EXPECT_TRUE(SingleInstanceGuard(port).acquired());
}

// What another program on this machine might send to the lock's port: nothing of it shows the
// window, gets an answer, or keeps the next real request from being answered.
TEST(SingleInstanceTest, AnythingButTheRequestIsIgnored) {
    const std::uint16_t port = test::free_port(SOCK_STREAM);
    auto first = std::make_unique<SingleInstanceGuard>(port);
    ASSERT_TRUE(first->acquired());
    std::atomic<int> shown{0};
    first->on_show_request([&] { ++shown; });

    const auto connect = [port] {
        test::UniqueSocket client = test::connect_loopback(port);
        EXPECT_TRUE(client.valid());
        return client;
    };
    for (const std::string& stray :
         {std::string(), std::string("HELLO\n"), std::string("show\n"), std::string("SHOW"),
          std::string(40, 'S'), std::string("SHOW \n")}) {
        SCOPED_TRACE("sent: '" + stray + "'");
        const net::UniqueSocket client = connect();
        net::send_bytes(client.get(), stray.data(), stray.size(), net::NO_SIGNAL);
        test::finish_sending(client);
        ASSERT_TRUE(test::wait_readable(client, std::chrono::seconds(5)))
            << "the connection is ended";
        char byte = 0;
        EXPECT_LE(net::receive_bytes(client.get(), &byte, 1, 0), 0) << "no answer";
    }
    EXPECT_EQ(shown, 0);

    // A connection that says nothing holds the request up for a moment only.
    {
        const net::UniqueSocket silent = connect();
        const SingleInstanceGuard second(port);
        EXPECT_TRUE(second.ask_first_copy_to_show());
        EXPECT_EQ(shown, 1);
    }
    first.reset();
    EXPECT_TRUE(SingleInstanceGuard(port).acquired()) << "the stray connections left nothing";
}

}  // namespace
}  // namespace panelora::core
