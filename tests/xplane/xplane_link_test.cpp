/*
 * Sends commands, dataref writes and subscriptions through the link to a fake X-Plane and compares
 * the datagrams that arrive. The senders depend on the socket that setup places in the shared
 * state: before that they send nothing, and a second setup replaces it.
 */
#include "xplane/xplane_link.hpp"

#include <gtest/gtest.h>

#include "support/fake_xplane.hpp"
#include "support/log_capture.hpp"

namespace panelora::xplane {
namespace {

class XplaneLinkTest : public ::testing::Test {
  protected:
    XplaneLinkTest() {
        // Port 0 lets the system pick a free port, which bound_port reports once the socket is set
        // up.
        config.MY_PORT = 0;
        config.XPLANE_PORT = xplane.port();
    }

    test::FakeXplane xplane;
    core::Config config;
    boost::asio::io_context loop;  // outlives the state, which ends up holding a socket of it
    core::State state;
    XplaneLink link{config, state};
};

TEST_F(XplaneLinkTest, SendersDoNothingBeforeTheSocketExists) {
    test::CapturedLog log(/*debug_mode=*/true);
    link.send_xplane_command("sim/operation/pause_toggle");
    link.send_xplane_dataref("sim/flightmodel/controls/parkbrake", 1);
    link.subscribe_to_dataref(1, 5, "sim/time/paused");
    EXPECT_EQ(xplane.receive(std::chrono::milliseconds(100)), std::nullopt);
    // Of the three calls, only the command leaves a line in the log.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("DEBUG: Error - "));
    EXPECT_NE(log.lines()[0].find("sim/operation/pause_toggle"), std::string::npos);
}

TEST_F(XplaneLinkTest, EachSenderSendsOneDatagramToXPlane) {
    link.setup_udp_socket(loop);
    EXPECT_NE(link.bound_port(), 0);

    test::CapturedLog log(/*debug_mode=*/true);
    link.send_xplane_command("sim/operation/pause_toggle");
    EXPECT_EQ(xplane.receive_command(), "sim/operation/pause_toggle");
    EXPECT_TRUE(log.contains("DEBUG: Sent X-Plane Command: sim/operation/pause_toggle"));

    link.send_xplane_dataref("sim/cockpit2/controls/gear_handle_down", 1);
    EXPECT_EQ(xplane.receive(), encode_dref("sim/cockpit2/controls/gear_handle_down", 1.0f));

    // The arguments are the id and then the rate, whereas the encoder takes the rate first.
    link.subscribe_to_dataref(3, 60, "sim/time/paused");
    EXPECT_EQ(xplane.receive(), encode_rref_request(60, 3, "sim/time/paused"));
}

TEST_F(XplaneLinkTest, SetupReplacesAnExistingSocket) {
    link.setup_udp_socket(loop);
    const auto first = state.sock.get();
    link.setup_udp_socket(loop);
    EXPECT_NE(state.sock.get(), first);
    // The old socket is closed, not merely dropped, even though the test still refers to it.
    EXPECT_FALSE(first->is_open());
}

TEST_F(XplaneLinkTest, ABusyPortFailsTheSetup) {
    link.setup_udp_socket(loop);
    core::Config same_port = config;
    same_port.MY_PORT = link.bound_port();
    // With a state of its own, the second link cannot replace the first socket, which therefore
    // keeps the port occupied.
    core::State other_state;
    XplaneLink other(same_port, other_state);
    EXPECT_THROW(other.setup_udp_socket(loop), std::exception);
}

}  // namespace
}  // namespace panelora::xplane
