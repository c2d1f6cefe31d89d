// The service's periodic tasks seen from outside: discovery, the WebFMC probe, the X-Plane
// subscriptions, and what arrives on the X-Plane port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstring>
#include <random>

#include "core/runtime/clock.hpp"
#include "service/tasks/discovery.hpp"
#include "service/tasks/webfmc_probe.hpp"
#include "support/fake_process.hpp"
#include "support/fake_xplane.hpp"
#include "support/log_capture.hpp"
#include "support/ports.hpp"
#include "support/service_runner.hpp"
#include "support/wait.hpp"
#include "support/ws_client.hpp"
#include "xplane/dataref_table.hpp"

namespace panelora::service {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::receive_text;
using test::ServiceRunner;
using test::WsTestClient;

TEST(DiscoveryTest, DatagramIsTheCompactJsonAnnouncement) {
    const std::string datagram = discovery_datagram("STUDIO", 8080);
    EXPECT_EQ(datagram, R"({"type": "xplane_bridge", "name": "STUDIO", "port": 8080})");
    EXPECT_EQ(datagram.size(), 57u);
    EXPECT_EQ(discovery_datagram("Pilot's \"Sim\" \\ caf\xc3\xa9", 9000),
              R"({"type": "xplane_bridge", "name": "Pilot's \"Sim\" \\ caf\u00e9", "port": 9000})");
}

TEST(DiscoveryTest, AnnouncesTheBoundPortAtOnceAndThenEveryInterval) {
    // Bound before the service starts, so the first announcement waits in the socket even if it is
    // sent before the test reads.
    const auto [listener, listener_port] = test::bound_socket(SOCK_DGRAM);
    core::Config config = test::loopback_config();
    config.DISCOVERY_ADDRESS = "127.0.0.1";
    config.DISCOVERY_BROADCAST_PORT = listener_port;
    config.BROADCAST_INTERVAL_SECONDS = 0.3;
    config.WS_PORT = 0;  // the system picks the port: only the bound one is worth announcing
    ServiceRunner runner(config);
    runner.start();

    const std::string expected = discovery_datagram(host_name(), runner.ws_port());
    EXPECT_EQ(receive_text(listener, 2s), expected);
    const auto first = std::chrono::steady_clock::now();
    EXPECT_EQ(receive_text(listener, 2s), expected);
    // The interval is 300 ms, but the clock starts only when the first datagram has been read,
    // which may be a little after it was sent. The 50 ms of slack covers that.
    EXPECT_GE(std::chrono::steady_clock::now() - first, 250ms);
}

TEST(WebfmcProbeTest, StatusNamesWebfmcWhileItAnswersAndXPlaneRuns) {
    const auto [webfmc, webfmc_port] = test::bound_socket(SOCK_STREAM);
    // Nothing here calls accept(): the system completes connections to a listening socket by
    // itself, and that alone has to satisfy the probe.
    ASSERT_EQ(::listen(webfmc.get(), 8), 0);
    core::Config config = test::loopback_config();
    config.WEBFMC_PORT = webfmc_port;
    config.WEBFMC_PROBE_INTERVAL_SECONDS = 0.1;
    ServiceRunner runner(config);
    // Capturing begins before the service starts, so that the single detection line counted below
    // cannot be missed.
    test::CapturedLog log;
    runner.start();
    WsTestClient client(runner.ws_port());

    // The comparison is with the whole object, so a "webfmc_ip" beside "waiting_for_sim" would not
    // match, even though WebFMC is already answering.
    EXPECT_TRUE(client.wait_for([](const Json& m) {
        return m == Json{{"status", "waiting_for_sim"}};
    }));
    runner.probes.xplane = true;
    EXPECT_TRUE(client.wait_for([](const Json& m) {
        return m == Json{{"status", "connected"}, {"webfmc_ip", "127.0.0.1"}};
    }));
    std::this_thread::sleep_for(400ms);  // several more successful probes
    int detections = 0;
    for (const auto& line : log.lines()) {
        detections += line == "WebFMC Detected on 127.0.0.1:" + std::to_string(webfmc_port);
    }
    // With a probe every 100 ms, about four more succeed during the sleep. One line in total means
    // that a detection is logged when it is new, not on each probe.
    EXPECT_EQ(detections, 1);

    runner.probes.xplane = false;
    EXPECT_TRUE(client.wait_for([](const Json& m) {
        return m == Json{{"status", "waiting_for_sim"}};
    }));
}

TEST(WebfmcProbeTest, AClosedPortIsNotWebfmc) {
    core::Config config;
    config.WEBFMC_PORT = test::free_port(SOCK_STREAM);
    // The coroutine runs on a loop of its own, without a service. run() returns once the probe has
    // finished, so get() does not block.
    boost::asio::io_context loop;
    auto answer = boost::asio::co_spawn(loop, check_webfmc(config), boost::asio::use_future);
    loop.run();
    EXPECT_FALSE(answer.get());
}

TEST(SubscriptionTest, ARealXPlaneProcessGetsEverySubscription) {
    test::FakeXplane xplane;
    core::Config config = test::loopback_config(xplane.port());
    config.SUBSCRIPTION_REFRESH_SECONDS = 0.5;
    ServiceRunner runner(config, {}, /*real_probes=*/true);
    runner.start();
    // The real probes look for a process instead of reading the runner's flags. As long as there
    // is none, no request may go out.
    EXPECT_EQ(xplane.receive(200ms), std::nullopt);

    test::FakeProcess process(test::FakeProcess::XPLANE);
    for (const xplane::DatarefEntry& entry : xplane::DATAREF_MAPPING) {
        // The request for id 1 gets five seconds because the new process has to be noticed first;
        // the others follow closely. Requests are compared in table order, so they must be sent in
        // that order.
        const auto request = xplane.receive(entry.id == 1 ? 5000ms : 1000ms);
        ASSERT_TRUE(request) << "no request for id " << entry.id;
        EXPECT_EQ(*request, xplane::encode_rref_request(xplane::subscription_rate(entry.id),
                                                        entry.id, entry.path));
    }
    // The flag is set once the last request has gone out, which may be just after it arrived here.
    EXPECT_TRUE(eventually([&] {
        return runner.service->components().subscription_manager().subscriptions_active();
    }));
}

TEST(XplanePortTest, SixtyRepliesASecondBecomeAboutThirtyRecords) {
    test::FakeXplane xplane;
    ServiceRunner runner;
    // Keeps periodic statuses out of the count below, where each message is expected to be an
    // X-Plane record. It is set before start().
    runner.config.STATUS_INTERVAL_SECONDS = 60;
    runner.start();
    WsTestClient client(runner.ws_port());
    ASSERT_TRUE(client.next_message());  // greeting
    const std::uint16_t port = runner.service->components().xplane().bound_port();

    // A reply with one value takes 13 bytes: the five of "RREF,", a four-byte little-endian id at
    // offset 5 and a four-byte float at offset 9.
    std::vector<std::uint8_t> reply(13, 0);
    std::memcpy(reply.data(), "RREF,", 5);
    reply[5] = 2;  // altitude
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i) {
        const float altitude = 1000.0f + static_cast<float>(i);
        std::memcpy(reply.data() + 9, &altitude, 4);
        xplane.send_to(port, reply);
        // Sleeping until a time reckoned from the start, not for a fixed span, keeps delays from
        // adding up: the last reply goes out about 983 ms after the first.
        std::this_thread::sleep_until(start + i * std::chrono::microseconds(16667));
    }
    int records = 0;
    // A silence of 300 ms ends the count.
    while (const auto message = client.next_json(300ms)) {
        EXPECT_EQ((*message)["sim_type"], "xplane");
        ++records;
    }
    EXPECT_GE(records, 20);
    EXPECT_LE(records, 32);
    // The last altitude sent is 1000 + 59.
    EXPECT_EQ((*runner.state.LAST_XPLANE_DATA.load())["alt"], 1059)
        << "the last reply is always kept";
}

TEST(XplanePortTest, MalformedDatagramsNeitherCrashNorStallTheService) {
    test::FakeXplane sender;
    ServiceRunner runner;
    runner.start();
    const std::uint16_t port = runner.service->components().xplane().bound_port();
    WsTestClient client(runner.ws_port());

    // The fixed seed sends the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> byte(0, 255);
    // The prefixes are whole or partial beginnings of messages, so that the random bytes also
    // reach code behind a first look at the type.
    const std::string prefixes[] = {"", "RREF", "RREF,", "DATA", "DATA*", "{", " {\"aircraft\": "};
    for (std::size_t length = 0; length <= 600; ++length) {
        for (const std::string& prefix : prefixes) {
            std::vector<std::uint8_t> datagram(prefix.begin(), prefix.end());
            // Made at least as long as the prefix, so that the fill loop touches only what follows
            // it. The cut comes afterwards: length 2 with "RREF," sends "RR", and length 0 sends
            // an empty datagram.
            datagram.resize(std::max(length, prefix.size()));
            for (std::size_t i = prefix.size(); i < datagram.size(); ++i) {
                datagram[i] = static_cast<std::uint8_t>(byte(random));
            }
            datagram.resize(length);  // shorter than the prefix: the prefix truncated
            sender.send_to(port, datagram);
        }
    }

    // Still alive: statuses flow and a proper reply is still understood.
    EXPECT_TRUE(client.wait_for([](const Json& m) { return m.contains("status"); }));
    // Some of the random datagrams may have counted as replies, so the time is cleared to let only
    // a later one satisfy the check.
    runner.state.LAST_RREF_PACKET_TIME = 0.0;
    // Id 1 with the value 1.0, whose little-endian float bytes are 00 00 80 3F.
    std::vector<std::uint8_t> reply = {'R', 'R', 'E', 'F', ',', 1, 0, 0, 0, 0, 0, 0x80, 0x3F};
    sender.send_to(port, reply);
    EXPECT_TRUE(eventually([&] { return runner.state.LAST_RREF_PACKET_TIME > 0.0; }));
}

}  // namespace
}  // namespace panelora::service
