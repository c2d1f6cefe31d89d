#include "core/single_instance.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

namespace panelora::core {
namespace {

std::uint16_t free_tcp_port() {
    const UniqueFd probe(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

TEST(SingleInstanceTest, SecondGuardIsRefusedUntilTheFirstIsGone) {
    const std::uint16_t port = free_tcp_port();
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
