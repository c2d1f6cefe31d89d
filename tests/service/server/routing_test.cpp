/*
 * Tests the order in which a command key finds its receiver: a registered handler first, then the
 * load-manager table, then the route of the simulator the context names as active, and otherwise
 * nowhere. The fixture joins a real router and X-Plane link to a fake X-Plane, and puts recording
 * lambdas in place of the two simulator routes. Each routed command runs to its end before the
 * test goes on, so the records can be checked straight away.
 */
#include "service/server/routing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "service/handlers/simload_commands.hpp"
#include "support/fake_connection.hpp"
#include "support/fake_xplane.hpp"
#include "support/log_capture.hpp"

namespace panelora::service {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RoutingTest : public ::testing::Test {
  protected:
    RoutingTest() {
        // Port 0 lets the system pick a free port, so test runs don't collide. Both ports are set
        // before the link opens its socket.
        config.MY_PORT = 0;
        config.XPLANE_PORT = xplane.port();
        link.setup_udp_socket(loop);
        router.set_simulator_routes(
            {[this](const std::string& key, const Json&, const std::string& aircraft) {
                 fallback_calls.push_back(key + "@" + aircraft);
             },
             [this](const std::string& key) { msfs_calls.push_back(key); }});
    }

    // Runs one command to completion. run() returns once the loop has no work left, restart()
    // makes the loop usable for the next call, and get() rethrows what the coroutine threw.
    // message and ctx outlive the coroutine because the loop is run before this returns.
    void route(const std::string& key, const CommandContext& ctx) {
        const Json message = {{"command", key}};
        auto done = boost::asio::co_spawn(loop, router.route(key, message, client, ctx),
                                          boost::asio::use_future);
        loop.run();
        loop.restart();
        done.get();
    }

    static CommandContext context(bool xp_active, const std::string& sim) {
        CommandContext ctx;
        ctx.xp_active = xp_active;
        ctx.sim_active_str = sim;
        ctx.current_ac_name = "A320";
        return ctx;
    }

    test::FakeXplane xplane;
    core::Config config;
    boost::asio::io_context loop;  // outlives the state, which ends up holding a socket of it
    core::State state;
    // Members are built in the order they are declared: the link needs config and state, and the
    // router needs the link.
    xplane::XplaneLink link{config, state};
    CommandRouter router{link};
    core::ConnectionPtr client = std::make_shared<test::FakeConnection>();
    std::vector<std::string> fallback_calls;
    std::vector<std::string> msfs_calls;
};

TEST_F(RoutingTest, LoadManagerTableHasItsSixteenCommands) {
    EXPECT_EQ(SIMLOAD_COMMANDS.size(), 16u);
    EXPECT_EQ(simload_command("slm_reset"), "FlyWithLua/SimloadManager/Reset");
    EXPECT_EQ(simload_command("xp_chocks_off_cmd"), "sim/flight_controls/remove_chocks");
    // A key outside the table gives nullopt, which is what lets inc_alt go on to the simulator
    // routes in the last test.
    EXPECT_EQ(simload_command("inc_alt"), std::nullopt);
}

TEST_F(RoutingTest, LoadManagerCommandsGoOutOnlyWhileXPlaneIsActive) {
    test::CapturedLog log(/*debug_mode=*/true);
    route("slm_reset", context(false, "none"));
    // Nothing can signal that no datagram was sent, so a short wait that ends empty has to do.
    EXPECT_EQ(xplane.receive_command(std::chrono::milliseconds(100)), std::nullopt);
    EXPECT_TRUE(log.contains("DEBUG: Ignoring slm_reset - X-Plane not active"));

    route("slm_start_loading", context(true, "xplane"));
    EXPECT_EQ(xplane.receive_command(), "FlyWithLua/SimloadManager/StartLoading");
    EXPECT_THAT(fallback_calls, IsEmpty());
}

TEST_F(RoutingTest, TheHandlerTableComesFirst) {
    std::vector<std::string> handled;
    router.add_handler(
        "xp_toggle_jetway",
        [&](const Json& message, const core::ConnectionPtr& from,
            const CommandContext& ctx) -> boost::asio::awaitable<void> {
            EXPECT_EQ(from, client);
            handled.push_back(message["command"].get<std::string>() + "@" + ctx.current_ac_name);
            co_return;
        });
    route("xp_toggle_jetway", context(true, "xplane"));
    EXPECT_THAT(handled, ElementsAre("xp_toggle_jetway@A320"));
    EXPECT_EQ(xplane.receive_command(std::chrono::milliseconds(100)), std::nullopt)
        << "the load-manager entry of the same key is not used";
}

TEST_F(RoutingTest, OtherKeysGoToTheActiveSimulatorOrNowhere) {
    test::CapturedLog log;
    route("inc_alt", context(true, "xplane"));
    // With xp_active false, the simulator's name decides: msfs takes the MSFS route, none drops
    // the key.
    route("inc_hdg", context(false, "msfs"));
    route("inc_spd", context(false, "none"));
    EXPECT_THAT(fallback_calls, ElementsAre("inc_alt@A320"));
    EXPECT_THAT(msfs_calls, ElementsAre("inc_hdg"));
    EXPECT_THAT(log.lines(), IsEmpty()) << "a dropped key is dropped without a word";
}

}  // namespace
}  // namespace panelora::service
