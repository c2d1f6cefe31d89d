#include "core/platform/process_probes.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/fake_process.hpp"
#include "support/ports.hpp"
#include "support/wait.hpp"

namespace panelora::core {
namespace {

TEST(HostProbesTest, XPlaneIsSeenByProcessNameWhileItRuns) {
    ASSERT_FALSE(is_xplane_running()) << "an X-Plane process runs on this machine already";
    test::FakeProcess xplane("X-Plane-x86_64");
    EXPECT_TRUE(test::eventually([] { return is_xplane_running(); }));

    xplane.stop();
    EXPECT_FALSE(is_xplane_running());
    EXPECT_FALSE(is_msfs_running());
}

TEST(HostProbesTest, FindsProcessesByName) {
    const std::string name = test::own_process_name();
    EXPECT_TRUE(is_process_running({name}));
    EXPECT_FALSE(is_process_running({"no-such-process-name-here"}));
}

TEST(HostProbesTest, PortOwnersAreNamedPerProtocol) {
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

TEST(HostProbesTest, AFreePortHasNoOwner) {
    EXPECT_EQ(get_port_owner(test::free_port(SOCK_DGRAM), "udp"), std::nullopt);
}

TEST(HostProbesTest, LocalAddressFallsBackToLoopback) {
    EXPECT_EQ(get_local_ip("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(get_local_ip("not an address"), "127.0.0.1");
    EXPECT_EQ(get_local_ip("0.0.0.0"), "127.0.0.1");
}

}  // namespace
}  // namespace panelora::core
