#include "core/platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/net/sockets.hpp"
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
        net::UniqueSocket client(net::open_socket(AF_INET, SOCK_STREAM));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(
            ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
            0);
        return client;
    };
    for (const std::string& stray :
         {std::string(), std::string("HELLO\n"), std::string("show\n"), std::string("SHOW"),
          std::string(40, 'S'), std::string("SHOW \n")}) {
        SCOPED_TRACE("sent: '" + stray + "'");
        const net::UniqueSocket client = connect();
        net::send_bytes(client.get(), stray.data(), stray.size(), net::NO_SIGNAL);
        ::shutdown(client.get(), SHUT_WR);
        pollfd answer{client.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&answer, 1, 5000), 1) << "the connection is ended";
        char byte = 0;
        EXPECT_LE(::recv(client.get(), &byte, 1, 0), 0) << "no answer";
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
