#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "core/net/sockets.hpp"
#include "core/platform/single_instance.hpp"
#include "support/ports.hpp"
#include "support/sockets.hpp"

// The lock of POSIX systems is a loopback port, which anyone on the machine can reach.

namespace panelora::core {
namespace {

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
