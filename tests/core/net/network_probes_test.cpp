#include "core/net/network_probes.hpp"

#include <gtest/gtest.h>

#include "support/fake_process.hpp"
#include "support/ports.hpp"
#include "support/wine.hpp"

namespace panelora::core {
namespace {

TEST(NetworkProbesTest, PortOwnersAreNamedPerProtocol) {
    if (test::under_wine()) {
        GTEST_SKIP() << "Wine lists sockets without their owning processes";
    }
    const auto [listener, tcp_port] = test::bound_socket(SOCK_STREAM);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    const auto [datagram, udp_port] = test::bound_socket(SOCK_DGRAM);

    const std::string me = test::own_process_name();
    EXPECT_EQ(get_port_owner(tcp_port), me);
    EXPECT_EQ(get_port_owner(tcp_port, "tcp"), me);
    EXPECT_EQ(get_port_owner(udp_port, "udp"), me);
    // Only a datagram socket of ours holds it. Another test's finished connection may still
    // linger on that number over TCP (owned by no process), so only this process is ruled out.
    EXPECT_NE(get_port_owner(udp_port, "tcp"), me);

    Config config;
    config.WS_PORT = tcp_port;
    config.MY_PORT = udp_port;
    config.DISCOVERY_BROADCAST_PORT = tcp_port;  // held over TCP only: no UDP conflict
    const PortConflicts expected = {{tcp_port, me}, {udp_port, me}};
    EXPECT_EQ(get_all_port_conflicts(config), expected);
}

TEST(NetworkProbesTest, AFreePortHasNoOwner) {
    EXPECT_EQ(get_port_owner(test::free_port(SOCK_DGRAM), "udp"), std::nullopt);
}

TEST(NetworkProbesTest, LocalAddressFallsBackToLoopback) {
    EXPECT_EQ(get_local_ip("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(get_local_ip("not an address"), "127.0.0.1");
    EXPECT_EQ(get_local_ip("0.0.0.0"), "127.0.0.1");
}

}  // namespace
}  // namespace panelora::core
