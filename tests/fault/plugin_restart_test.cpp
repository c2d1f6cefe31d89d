// The companion plugin restarts again and again (an aircraft reload, X-Plane's plugin reload)
// while tablets watch a display.
#include <gtest/gtest.h>

#include <memory>

#include "core/formats/wire_json.hpp"
#include "fault_helpers.hpp"
#include "service/server/server.hpp"
#include "support/fake_plugin.hpp"
#include "support/service_runner.hpp"

namespace panelora::service {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::WsTestClient;

// Replaces a fake plugin a hundred times on one port while two clients watch window 1, and after
// each restart requires a datagram and a frame that carry the number of the new run. The fixture
// wires plugin, service and viewers together, and viewers_served_by checks one run end to end. Run
// 0 comes first and sets the baseline of descriptors and threads, against which the counts after
// the last restart are measured.
constexpr int PLUGIN_RESTARTS = 100;

// The plugin's aircraft datagram, numbered so that a client can tell which run of the plugin
// sent it.
std::string aircraft_datagram(int run) {
    return core::to_wire_json(
        Json{{"aircraft", {{"name", "B738"}, {"icao", "B738"}}}, {"plugin_run", run}});
}

bool is_from_run(const Json& message, int run) {
    // Runs count from 0, so the default of -1 keeps messages without a number from matching any
    // run.
    return message.is_object() && message.value("plugin_run", -1) == run;
}

class PluginRestartTest : public ::testing::Test {
  protected:
    PluginRestartTest()
        : plugin(std::make_unique<test::FakePlugin>()), runner(configured(plugin->port())) {
        runner.probes.xplane = true;
        runner.start();
        first = std::make_unique<WsTestClient>(runner.ws_port());
        second = std::make_unique<WsTestClient>(runner.ws_port());
    }

    static core::Config configured(std::uint16_t plugin_port) {
        core::Config config = test::loopback_config();
        config.PLUGIN_TEXTURE_PORT = plugin_port;
        config.PLUGIN_RECONNECT_SECONDS = 0.01;
        config.STATUS_INTERVAL_SECONDS = 60;
        return config;
    }

    // Both viewers get the aircraft datagram of this run of the plugin (resent while it is lost)
    // and then a frame of it through the new texture link.
    bool viewers_served_by(int run) {
        bool first_has = false;
        bool second_has = false;
        const bool datagrams = eventually(
            [&] {
                test::send_datagram(runner.service->components().xplane().bound_port(),
                                    aircraft_datagram(run));
                const auto from_run = [run](const Json& message) {
                    return is_from_run(message, run);
                };
                // A viewer that already has the message is not asked again, as its flag
                // short-circuits the wait; only one still missing it costs up to 50 ms per round.
                first_has = first_has || first->wait_for(from_run, 50ms);
                second_has = second_has || second->wait_for(from_run, 50ms);
                return first_has && second_has;
            },
            5s);
        // The new plugin must have received this line first, which shows that the service's link
        // reaches it; a frame sent earlier might have no one to take it.
        if (!datagrams || !plugin->wait_for_line("S2")) {
            return false;
        }
        // The run number is part of the image, so a late frame from the previous plugin is not
        // taken for this one.
        const std::string image = "frame of run " + std::to_string(run);
        first_has = second_has = false;
        // A frame right behind the previous one may fall to the 60-per-second limit: send again.
        return eventually(
            [&] {
                plugin->send_frame(1, image);
                first_has = first_has || test::receives(*first, "\x01" + image, 50ms);
                second_has = second_has || test::receives(*second, "\x01" + image, 50ms);
                return first_has && second_has;
            },
            5s);
    }

    std::size_t sessions() {
        std::size_t count = 0;
        // The count is read on the service's loop, and the lambda writes to a local variable, so
        // on_loop must not return before it has run.
        runner.on_loop([&] { count = runner.service->session_count(); });
        return count;
    }

    // Declared first because the runner's configuration needs its port.
    std::unique_ptr<test::FakePlugin> plugin;
    test::ServiceRunner runner;
    std::unique_ptr<WsTestClient> first;
    std::unique_ptr<WsTestClient> second;
};

TEST_F(PluginRestartTest, ViewersKeepTheirDisplayAcrossManyRestartsAndNothingPilesUp) {
    const std::uint16_t plugin_port = plugin->port();
    for (WsTestClient* viewer : {first.get(), second.get()}) {
        viewer->send_json({{"command", "stream_xtexture_start"}, {"window_id", 1}});
    }
    ASSERT_TRUE(eventually([&] { return runner.state.window_subscribers(1).size() == 2; }));
    ASSERT_TRUE(viewers_served_by(0));
    // Measured only after run 0 was served, so that the sockets and threads of normal operation
    // are included.
    const std::size_t descriptors = test::open_descriptors();
    const std::size_t threads = test::live_threads();

    for (int run = 1; run <= PLUGIN_RESTARTS; ++run) {
        // The old plugin has to release the port first: assigning directly would build the new one
        // while the old one is still bound.
        plugin.reset();
        plugin =
            std::make_unique<test::FakePlugin>(test::FakePlugin::default_header(), plugin_port);
        ASSERT_TRUE(viewers_served_by(run)) << "after restart " << run;
    }

    EXPECT_FALSE(first->closed());
    EXPECT_FALSE(second->closed());
    EXPECT_EQ(plugin->open_connections().size(), 1u) << "one texture link, not one per restart";
    EXPECT_EQ(runner.state.client_count(), 2u);
    EXPECT_EQ(sessions(), 2u);
    EXPECT_EQ(runner.state.REQUESTED_WINDOWS(), std::set<int>{1});
    EXPECT_EQ(runner.state.window_subscribers(1).size(), 2u);
    // Closed links may take a moment to disappear, hence the wait; fewer descriptors than before
    // are fine.
    EXPECT_TRUE(eventually([&] { return test::open_descriptors() <= descriptors; }))
        << test::open_descriptors() << " descriptors open, " << descriptors
        << " before the restarts";
    EXPECT_TRUE(eventually([&] { return test::live_threads() <= threads; }))
        << test::live_threads() << " threads, " << threads << " before the restarts";

    // The service still answers a command, with the restarted plugin's windows.
    first->send_json({{"command", "xtexture_list_windows"}});
    const auto windows = first->wait_for(
        [](const Json& m) { return m.is_object() && m.value("type", "") == "xtexture_windows"; });
    ASSERT_TRUE(windows);
    EXPECT_EQ((*windows)["data"], (Json{{"1", "PFD"}, {"2", "ND"}}));
}

}  // namespace
}  // namespace panelora::service
