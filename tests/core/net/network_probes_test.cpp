#include "core/net/network_probes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/fake_process.hpp"
#include "support/ports.hpp"
#include "support/wait.hpp"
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
    // Only a datagram socket holds it: nothing listens on that number over TCP.
    EXPECT_EQ(get_port_owner(udp_port, "tcp"), std::nullopt);

    Config config;
    config.WS_PORT = tcp_port;
    config.MY_PORT = udp_port;
    config.DISCOVERY_BROADCAST_PORT = tcp_port;  // held over TCP only: no UDP conflict
    const PortConflicts expected = {{tcp_port, me}, {udp_port, me}};
    EXPECT_EQ(get_all_port_conflicts(config), expected);
}

// The kernel's TCP states of the IPv4 sockets on local `port`, as /proc/net/tcp gives them ("0A"
// listening, "06" TIME_WAIT, ...).
std::vector<std::string> tcp_states_on(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    std::vector<std::string> states;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16) == port) {
            states.push_back(state);
        }
    }
    return states;
}

// A listener on `port` (0: an ephemeral one) made as the WebSocket server makes its own, with
// SO_REUSEADDR; its port.
std::pair<test::UniqueSocket, std::uint16_t> server_listener(std::uint16_t port) {
    test::UniqueSocket socket = test::bind_socket(SOCK_STREAM, port, false, /*reuse=*/true);
    if (::listen(socket.get(), 1) != 0) {
        return {test::UniqueSocket(), 0};
    }
    const std::uint16_t bound = test::local_port(socket);
    return {std::move(socket), bound};
}

// After a normal restart the kernel still keeps, for a minute, the connections the server closed
// (TIME_WAIT on the server's port). They belong to nobody, but they do not stop the server from
// listening again: they are no conflict. A listener is.
TEST(NetworkProbesTest, ClosedConnectionsOnAPortAreNoConflictAListenerIs) {
    if (test::under_wine()) {
        GTEST_SKIP() << "the connections' states are read from Linux's /proc/net/tcp";
    }
    auto [listener, port] = server_listener(0);
    ASSERT_TRUE(listener.valid());
    {
        const test::UniqueSocket client = test::connect_loopback(port);
        ASSERT_TRUE(client.valid());
        test::UniqueSocket answered =
            test::accept_connection(listener, std::chrono::milliseconds(5000));
        ASSERT_TRUE(answered.valid());
        answered.reset();  // the server's side closes first, as after a page it served
    }
    listener.reset();
    ASSERT_TRUE(test::eventually([&] {
        const auto states = tcp_states_on(port);
        return std::find(states.begin(), states.end(), "06") != states.end();
    })) << "no TIME_WAIT left on the port";

    Config config;
    config.WS_PORT = port;
    config.MY_PORT = 0;
    config.DISCOVERY_BROADCAST_PORT = 0;
    EXPECT_EQ(get_port_owner(port), std::nullopt);
    EXPECT_TRUE(get_all_port_conflicts(config).empty());

    // And indeed the server can listen there again.
    const auto again = server_listener(port);
    ASSERT_EQ(again.second, port);
    const PortConflicts held = {{port, test::own_process_name()}};
    EXPECT_EQ(get_all_port_conflicts(config), held);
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
