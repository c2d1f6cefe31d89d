// X-Plane goes quiet or away and comes back on the same port while a tablet stays connected.
#include <gtest/gtest.h>

#include <memory>

#include "fault_helpers.hpp"
#include "service/server/server.hpp"
#include "support/fake_process.hpp"
#include "support/fake_xplane.hpp"
#include "support/service_runner.hpp"

namespace panelora::service {
namespace {

using namespace std::chrono_literals;
using test::WsTestClient;

constexpr const char* AIRSPEED = "sim/cockpit2/gauges/indicators/airspeed_kts_pilot";

// The checks run left to right and stop at the first failure: value() throws on a JSON value that
// is no object, and the const operator[] needs the key to exist. Comparing with == is sound here
// because 250 and 180 are held exactly by both float and double.
bool reports_airspeed(const Json& message, double knots) {
    return message.is_object() && message.value("sim_type", "") == "xplane" &&
           message.contains("spd") && message["spd"] == knots;
}

// Each case builds its own fakes, service and client, then passes through the same stages:
// connected with readings, interrupted, restored.
TEST(XplaneRestartTest, TelemetryResumesForTheConnectedClientAndTheStatusFollowsTheProcess) {
    const struct {
        const char* name;
        bool process_ends;  // X-Plane quits, rather than hanging with its port still open
        const char* status_meanwhile;
    } cases[] = {
        {"X-Plane quits and starts again", true, "waiting_for_sim"},
        {"X-Plane hangs, then its UDP interface comes back", false, "connected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto xplane = std::make_unique<test::FakeXplane>();
        // Kept because the fake is destroyed below, and its successors must bind the very port the
        // service was configured with.
        const std::uint16_t xplane_port = xplane->port();
        xplane->answer_rref({{AIRSPEED, 250.0f}});
        auto process = std::make_unique<test::FakeProcess>(test::FakeProcess::XPLANE);
        core::Config config = test::loopback_config(xplane_port);
        config.SUBSCRIPTION_REFRESH_SECONDS = 0.2;
        config.STATUS_INTERVAL_SECONDS = 0.1;
        test::ServiceRunner runner(config, {}, /*real_probes=*/true);
        runner.start();
        WsTestClient client(runner.ws_port());
        ASSERT_TRUE(client.wait_for([](const Json& m) { return test::is_status(m, "connected"); }));
        ASSERT_TRUE(client.wait_for([](const Json& m) { return reports_airspeed(m, 250.0); }));

        if (c.process_ends) {
            xplane.reset();
            process.reset();
        } else {
            // The old fake has to go first: assigning directly would construct the new one while
            // the old still held the port.
            xplane.reset();
            xplane = std::make_unique<test::FakeXplane>(xplane_port);  // bound, never answering
        }
        // With the process still running the status stays "connected" although no datagram is
        // answered; only the end of the process turns it into "waiting_for_sim".
        EXPECT_TRUE(
            client.wait_for([&](const Json& m) { return test::is_status(m, c.status_meanwhile); }));
        if (c.process_ends) {
            EXPECT_TRUE(test::eventually([&] {
                return !runner.service->components().subscription_manager().subscriptions_active();
            }));
        }

        xplane.reset();
        xplane = std::make_unique<test::FakeXplane>(xplane_port);
        // A value other than the first 250 proves that the reading comes from the new fake and is
        // no leftover.
        xplane->answer_rref({{AIRSPEED, 180.0f}});
        // Null only in the case where the process ended; the hanging one kept its process
        // throughout.
        if (!process) {
            process = std::make_unique<test::FakeProcess>(test::FakeProcess::XPLANE);
        }
        EXPECT_TRUE(client.wait_for([](const Json& m) { return test::is_status(m, "connected"); }));
        EXPECT_TRUE(client.wait_for([](const Json& m) { return reports_airspeed(m, 180.0); }, 10s))
            << "the subscriptions reach the restarted X-Plane";
        EXPECT_TRUE(test::eventually([&] {
            return runner.service->components().subscription_manager().subscriptions_active();
        }));
        // The same connection lasted through the interruption: the client was not closed, and the
        // service still counts exactly one.
        EXPECT_FALSE(client.closed());
        EXPECT_EQ(runner.state.client_count(), 1u);
    }
}

}  // namespace
}  // namespace panelora::service
