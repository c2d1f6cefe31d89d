/*
 * Runs the complete service on loopback and checks it from outside through WebSocket clients and
 * from inside through its State and sessions. The service has its own event loop, so the tests
 * send to sessions and read their counters inside on_loop(), and poll for results that come later.
 * Covered are greeting and status, commands, framing, slow and stalled clients, disconnects,
 * shutdown and occupied ports. Many tests shorten a limit to keep the run brief, or lengthen the
 * status interval so that periodic messages don't disturb what is measured.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "core/formats/wire_json.hpp"
#include "core/runtime/clock.hpp"
#include "service/server/broadcast.hpp"
#include "service/server/server.hpp"
#include "support/fake_process.hpp"
#include "support/fake_xplane.hpp"
#include "support/log_capture.hpp"
#include "support/ports.hpp"
#include "support/service_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/wine.hpp"
#include "support/ws_client.hpp"

namespace panelora::service {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::ServiceRunner;
using test::WsTestClient;
using ::testing::ElementsAre;

// Compared as exact text, so the spaces after colons and commas are part of what is checked.
const std::string GREETING =
    R"({"type": "server_version", "version": ")" + std::string(core::APP_VERSION) + R"("})";

// The greeting has no status key, so it doesn't pass for a status message.
bool is_status(const Json& message) {
    return message.contains("status");
}

// The system's own words for a port another socket holds, as the log gives them.
std::string address_in_use() {
    return boost::asio::error::make_error_code(boost::asio::error::address_in_use).message();
}

// The owner the port probe names for a socket of this test: Wine lists sockets without their
// owners, which the probe reads as the system's.
std::string expected_port_owner() {
    return test::under_wine() ? "System" : test::own_process_name();
}

// Counts lines and not occurrences: a line that holds the fragment twice counts once.
int count_lines(test::CapturedLog& log, std::string_view fragment) {
    int count = 0;
    for (const std::string& line : log.lines()) {
        count += line.find(fragment) != std::string::npos ? 1 : 0;
    }
    return count;
}

TEST(ServiceTest, GreetsEveryClientFirstThenKeepsSendingStatus) {
    ServiceRunner runner;
    runner.start();
    WsTestClient client(runner.ws_port());
    EXPECT_EQ(client.next_message(), GREETING);
    EXPECT_EQ(client.next_message(), R"({"status": "waiting_for_sim"})");
    // The same status a second time: it is sent periodically, not just when it changes.
    EXPECT_EQ(client.next_message(), R"({"status": "waiting_for_sim"})");

    const struct {
        bool xplane;
        bool msfs;
        bool webfmc;
        const char* status;
    } cases[] = {
        {true, false, false, R"({"status": "connected"})"},
        {false, true, false, R"({"status": "error"})"},  // MSFS without its bridge
        {true, true, true, R"({"status": "connected", "webfmc_ip": "127.0.0.1"})"},
        {false, false, false, R"({"status": "waiting_for_sim"})"},
    };
    for (const auto& c : cases) {
        runner.probes.xplane = c.xplane;
        runner.probes.msfs = c.msfs;
        // The address is stored in each row, so its absence from the first row's status shows that
        // WEBFMC_DETECTED decides whether it is sent.
        runner.state.WEBFMC_IP.store("127.0.0.1");
        runner.state.WEBFMC_DETECTED = c.webfmc;
        // Statuses of the previous row may still be on their way, so those are passed over here.
        // Once the new one has come, the message after it must not fall back.
        EXPECT_TRUE(client.wait_for([&](const Json& m) { return m == Json::parse(c.status); }))
            << c.status;
        EXPECT_EQ(client.next_message(), c.status) << "the next pass says the same";
    }
}

TEST(ServiceTest, StatusFollowsARealXPlaneProcess) {
    ServiceRunner runner(test::loopback_config(), {}, /*real_probes=*/true);
    runner.start();
    WsTestClient client(runner.ws_port());
    EXPECT_EQ(client.next_message(), GREETING);
    EXPECT_EQ(client.next_message(), R"({"status": "waiting_for_sim"})");

    // Starting and stopping this process is the test's only input. No datagram is sent, so the
    // status has to follow from finding the process.
    test::FakeProcess xplane(test::FakeProcess::XPLANE);
    EXPECT_TRUE(client.wait_for([](const Json& m) { return m["status"] == "connected"; }));
    xplane.stop();
    EXPECT_TRUE(client.wait_for([](const Json& m) { return m["status"] == "waiting_for_sim"; }));
}

TEST(ServiceTest, BadMessagesAreReportedAndTheConnectionKeepsWorking) {
    test::FakeXplane xplane;
    ServiceRunner runner(test::loopback_config(xplane.port()));
    runner.start();
    test::CapturedLog log(/*debug_mode=*/true);
    WsTestClient client(runner.ws_port());

    client.send("this is not JSON");
    EXPECT_TRUE(eventually([&] { return log.contains("Error processing command: "); }));
    client.send(R"({"no_command": true})");
    client.send("[1, 2, 3]");
    client.send(R"({"command": 42})");
    // Two lines are awaited for four messages: one for the broken text and one for the three that
    // are valid JSON without a usable command.
    EXPECT_TRUE(eventually([&] { return count_lines(log, "Error processing command: ") == 2; }));

    client.send(R"({"command": "slm_reset"})");
    EXPECT_TRUE(
        eventually([&] { return log.contains("DEBUG: Ignoring slm_reset - X-Plane not active"); }));
    EXPECT_EQ(xplane.receive_command(100ms), std::nullopt);

    // A datagram from X-Plane a moment ago makes it count as active.
    runner.state.LAST_XPLANE_PACKET_TIME = core::monotonic_seconds();
    // Sent as a binary message and with a key the command doesn't use: neither may keep it from
    // being routed.
    client.send(R"({"command": "slm_reset", "extra": 1})", /*binary=*/true);
    EXPECT_EQ(xplane.receive_command(), "FlyWithLua/SimloadManager/Reset");
    EXPECT_TRUE(
        log.contains("DEBUG: Received App Command: slm_reset, payload keys: ['command', 'extra']"));
    EXPECT_FALSE(client.closed());
}

TEST(ServiceTest, HandlersSeeTheirContextAndRunOneAfterAnother) {
    ServiceRunner runner;
    std::vector<std::string> handled;
    // Both handlers are registered before start(), so no client can send a command while the table
    // is still being filled.
    runner.service->components().router().add_handler(
        "slow",
        [&](const Json&, const core::ConnectionPtr&,
            const CommandContext& ctx) -> boost::asio::awaitable<void> {
            // The pause suspends this coroutine and leaves the loop free. The fast command could
            // therefore overtake if commands were not run one after another, and that is what the
            // order in handled shows.
            boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, 100ms);
            co_await pause.async_wait(boost::asio::use_awaitable);
            handled.push_back("slow " + ctx.current_ac_name);
        });
    runner.service->components().router().add_handler(
        "fast",
        [&](const Json& message, const core::ConnectionPtr& client,
            const CommandContext& ctx) -> boost::asio::awaitable<void> {
            handled.push_back("fast " + message["n"].dump());
            // Two ways out of a handler: a broadcast to the connected clients through the context,
            // and a reply to the sender alone. The single client here has to receive both.
            ctx.broadcast_to_clients(Json{{"type", "echo"}});
            client->send_text(core::share_bytes(R"({"type": "reply"})"));
            co_return;
        });
    runner.state.LAST_PLUGIN_INFO.store(Json{{"name", "B738"}, {"wpts", -1}});
    runner.start();
    WsTestClient client(runner.ws_port());

    client.send(R"({"command": "slow"})");
    client.send(R"({"command": "fast", "n": 1})");
    EXPECT_TRUE(client.wait_for([](const Json& m) { return m.value("type", "") == "echo"; }));
    EXPECT_TRUE(client.wait_for([](const Json& m) { return m.value("type", "") == "reply"; }));
    // An empty task: once it has run, the loop has moved past the handlers' work, and handled can
    // be read from this thread.
    runner.on_loop([] {});
    EXPECT_THAT(handled, ElementsAre("slow B738", "fast 1"));
}

TEST(ServiceTest, ContextRecordFollowsTheSimulators) {
    ServiceRunner runner;
    const struct {
        bool process;
        double packet_age;  // seconds; negative: no packet yet
        bool msfs;
        bool xp_active;
        const char* sim;
    } cases[] = {
        {false, -1, false, false, "none"},   {true, -1, false, true, "xplane"},
        {false, 3.0, false, true, "xplane"},  // X-Plane gone, its datagrams still fresh
        {false, 11.0, false, false, "none"},  // stale datagrams
        {false, -1, true, false, "none"},     // MSFS runs, but the bridge is not available
    };
    for (const auto& c : cases) {
        runner.probes.xplane = c.process;
        runner.probes.msfs = c.msfs;
        // Zero stands for no packet yet. Otherwise the age is taken off the present time, so 3 s
        // still counts as fresh and 11 s as stale.
        runner.state.LAST_XPLANE_PACKET_TIME =
            c.packet_age < 0 ? 0.0 : core::monotonic_seconds() - c.packet_age;
        // The service has not been started; the context is made directly from the probes and the
        // State set above.
        const CommandContext ctx = runner.service->components().make_context();
        EXPECT_EQ(ctx.xp_active, c.xp_active);
        EXPECT_EQ(ctx.sim_active_str, c.sim);
    }
    EXPECT_EQ(runner.service->components().make_context().current_ac_name, "")
        << "no plugin datagram yet";
    runner.state.LAST_PLUGIN_INFO.store(Json{{"name", "A321"}, {"wpts", 3}});
    EXPECT_EQ(runner.service->components().make_context().current_ac_name, "A321");
}

TEST(ServiceTest, MessagesOfEveryLengthArriveIntact) {
    // Nothing here may be skipped as stale, however slowly a sanitizer build writes 1 MiB.
    SessionLimits patient;
    patient.send_timeout = patient.frame_send_timeout = std::chrono::minutes(1);
    ServiceRunner runner(test::loopback_config(), patient);
    // A minute between status messages keeps them from crowding the payloads; next_payload below
    // skips those that come anyway.
    runner.config.STATUS_INTERVAL_SECONDS = 60;
    runner.start();
    WsTestClient client(runner.ws_port());
    ASSERT_EQ(client.next_message(), GREETING);
    ASSERT_TRUE(eventually([&] { return runner.state.client_count() == 1; }));

    // Each length form of a frame header, at its edges; queued together, so they share writes.
    const std::size_t lengths[] = {0, 1, 125, 126, 127, 65535, 65536, 1 << 20};
    // Counts the frames reported as written. Atomic, since the callbacks run on the service's loop
    // while the test polls from its own thread.
    std::atomic<int> written{0};
    runner.on_loop([&] {
        for (const std::size_t length : lengths) {
            const auto connection = runner.state.CONNECTED_CLIENTS().front();
            connection->send_text(core::share_bytes(std::string(length, 'a')));
            // A frame is its window id byte and the image: at least one byte.
            const std::size_t image = std::max<std::size_t>(length, 1) - 1;
            // Window id 1 and image bytes of 0x01 make the whole payload a run of one value. For
            // length 126 that is the id and 125 image bytes; length 0 is raised to 1, the id
            // alone.
            connection->send_frame({1, core::share_bytes(std::string(image, '\x01'))},
                                   [&written](bool done) { written += done ? 1 : 0; });
        }
    });
    // The service's own status messages (JSON objects) may come in between.
    const auto next_payload = [&client] {
        auto message = client.next_message();
        // The test's payloads are empty or begin with 'a' or 0x01, so this filter can't swallow
        // one of them.
        while (message && message->starts_with('{')) {
            message = client.next_message();
        }
        return message;
    };
    for (const std::size_t length : lengths) {
        // Text and frame were queued in turns, so reading them back in turns checks the order as
        // well as the content.
        EXPECT_EQ(next_payload(), std::string(length, 'a'));
        EXPECT_EQ(next_payload(), std::string(std::max<std::size_t>(length, 1), '\x01'));
    }
    EXPECT_TRUE(eventually([&] { return written == 8; }))
        << "every frame's sender hears it was written";
}

TEST(ServiceTest, AStalledClientNeitherDelaysOthersNorGrowsWithoutBound) {
    SessionLimits limits;
    ServiceRunner runner(test::loopback_config(), limits);
    runner.config.STATUS_INTERVAL_SECONDS = 60;
    runner.start();
    test::CapturedLog log;
    // With reading off and a small receive buffer the socket fills early, so the service soon has
    // writes to this client that don't complete.
    WsTestClient stalled(runner.ws_port(), {.read = false, .receive_buffer = 4096});
    WsTestClient reader(runner.ws_port());
    ASSERT_TRUE(eventually([&] { return runner.state.client_count() == 2; }));
    ASSERT_TRUE(reader.next_message());  // greeting

    // 256 KiB telemetry-like messages, 40 a second for 1.5 s: far more than the stalled
    // client's socket buffers hold.
    const std::string padding(256 * 1024, 'x');
    std::size_t peak_queued = 0;
    const std::vector<std::shared_ptr<WebSocketSession>> sessions = runner.sessions();
    constexpr int MESSAGES = 60;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < MESSAGES; ++i) {
        runner.on_loop([&] {
            broadcast_to_clients(runner.state, Json{{"seq", i}, {"pad", padding}});
            for (const auto& session : sessions) {
                // Measured in the same task as the broadcast, before the loop goes on to other
                // work, so a peak that drains soon afterwards is still seen.
                peak_queued = std::max(peak_queued, session->queued_bytes());
            }
        });
        // This 2 s wait is the check on the other client: if a stalled write held up the
        // broadcast, the reader would miss its message here.
        const auto message =
            reader.wait_for([](const Json& m) { return m.is_object() && m.contains("seq"); }, 2s);
        ASSERT_TRUE(message) << "the reading client waited for message " << i;
        EXPECT_EQ(message->value("seq", -1), i);
        std::this_thread::sleep_for(25ms);
    }

    // A backlog under budget admits one more message, however large.
    const std::size_t largest =
        core::to_wire_json(Json{{"seq", MESSAGES}, {"pad", padding}}).size();
    // The size was taken with seq 60, which has as many digits as the largest number sent, 59, so
    // no message in the queue is longer than this.
    EXPECT_LE(peak_queued, limits.max_queued_bytes + largest);
    EXPECT_EQ(runner.state.client_count(), 2u) << "a slow client stays connected";
    EXPECT_FALSE(stalled.closed());
    const int warnings =
        count_lines(log, "Warning: JSON broadcast timed out for a client (0.5s). Skipping.");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    EXPECT_GE(warnings, 1);
    // Whole seconds are rounded down, and the one added allows for a warning right at the start. A
    // run of 1.9 s counts as 1, so two warnings pass and three do not.
    EXPECT_LE(warnings, seconds.count() + 1) << "at most one warning a second per client";
}

TEST(ServiceTest, AClientThatPausesReadingGetsEveryReplyInOrderWhileBroadcastsAreSkipped) {
    ServiceRunner runner;
    runner.config.STATUS_INTERVAL_SECONDS = 60;
    runner.start();
    WsTestClient paused(runner.ws_port(), {.read = false, .receive_buffer = 4096});
    ASSERT_TRUE(eventually([&] { return runner.state.client_count() == 1; }));
    // Held from here on so that its count of dropped messages can be read at the end.
    const std::shared_ptr<WebSocketSession> session = runner.sessions().front();

    // 64 KiB broadcasts every 10 ms: the socket soon takes nothing more, yet the backlog stays
    // under budget for long enough that the commands below are handled while it is stuck.
    std::atomic<bool> flooding{true};
    // A thread of its own, because the test thread is sending commands at the same time. on_loop()
    // comes back after the broadcast, so the thread doesn't pile up tasks faster than the loop
    // runs them.
    std::thread flood([&] {
        const std::string padding(64 * 1024, 'x');
        while (flooding) {
            runner.on_loop([&] { broadcast_to_clients(runner.state, Json{{"pad", padding}}); });
            std::this_thread::sleep_for(10ms);
        }
    });
    constexpr int COMMANDS = 30;
    for (int i = 0; i < COMMANDS; ++i) {
        ASSERT_TRUE(paused.send_json(
            {{"command", "search_datarefs"}, {"query", "gear " + std::to_string(i)}}));
        std::this_thread::sleep_for(40ms);  // pacing only: the flood goes on meanwhile
    }
    // The flood is over before reading starts, so the replies lie behind a backlog that no longer
    // grows.
    flooding = false;
    flood.join();

    paused.start_reading();
    for (int i = 0; i < COMMANDS; ++i) {
        const auto reply = paused.wait_for(
            [](const Json& m) { return m.value("type", "") == "search_results"; }, 10s);
        ASSERT_TRUE(reply) << "reply " << i;
        // wait_for passes over the broadcasts in between. Replies are told apart by the number in
        // their query, so a lost or swapped one shows here as the wrong number.
        EXPECT_EQ(reply->at("query"), "gear " + std::to_string(i));
    }
    EXPECT_FALSE(paused.closed());
    EXPECT_EQ(runner.state.client_count(), 1u);
    std::size_t skipped = 0;
    // Read on the loop, since the session's counters belong to it.
    runner.on_loop([&] { skipped = session->dropped_messages(); });
    EXPECT_GT(skipped, 0u) << "the client was congested: broadcasts to it were skipped";
}

// Reads the next message in pieces of at most `piece` bytes with a pause after each, like a
// client on a slow link. Nullopt when a piece does not come within 5 s or the read fails.
std::optional<std::string> read_slowly(
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws,
    boost::asio::io_context& context, std::size_t piece, std::chrono::milliseconds pause) {
    std::string message;
    boost::beast::flat_buffer buffer;
    do {
        bool done = false;
        boost::system::error_code error;
        ws.async_read_some(buffer, piece, [&](boost::system::error_code e, std::size_t) {
            error = e;
            done = true;
        });
        // An io_context that has run out of work stays stopped, so it must be restarted before
        // each run.
        context.restart();
        context.run_for(5s);
        if (!done) {
            boost::system::error_code ignored;
            // Closing the socket cancels the pending read. Its handler refers to locals of this
            // function, so the loop is run once more to let it finish before they go out of scope.
            ws.next_layer().close(ignored);
            context.restart();
            context.run();
            return std::nullopt;
        }
        if (error) {
            return std::nullopt;
        }
        message += boost::beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        std::this_thread::sleep_for(pause);
    } while (!ws.is_message_done());
    return message;
}

TEST(ServiceTest, ALargeReplyToASlowReaderIsProgressNotAStall) {
    test::TempDir files;
    const std::string layout = R"({"pad": ")" + std::string(6'000'000, 'x') + "\"}";
    test::write_file(files / "touch_zones.json", layout);
    core::Config config = test::loopback_config();
    config.GLOBAL_LAYOUT_FILE = (files / "touch_zones.json").string();
    config.STATUS_INTERVAL_SECONDS = 0.05;  // broadcasts keep coming while the reply is written
    SessionLimits limits;
    // The layout is about 92 pieces of 64 KiB, which at 20 ms each take some 1.8 s, six times this
    // limit. The connection can last only if the limit measures time without progress and not the
    // time one reply takes.
    limits.stall_close = 300ms;  // far shorter than writing the reply at this client's pace
    ServiceRunner runner(config, limits);
    runner.start();

    // A Beast stream is used directly here, so that the test itself decides how much is read and
    // when.
    boost::asio::io_context context;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> slow(context);
    slow.next_layer().open(boost::asio::ip::tcp::v4());
    // Set between open and connect, because TCP settles the window scale while connecting. A small
    // buffer also keeps the system from taking in much of the reply ahead of the slow reads.
    slow.next_layer().set_option(boost::asio::socket_base::receive_buffer_size(64 * 1024));
    slow.next_layer().connect({boost::asio::ip::address_v4::loopback(), runner.ws_port()});
    slow.handshake("127.0.0.1", "/");
    slow.read_message_max(64 * 1024 * 1024);
    ASSERT_EQ(read_slowly(slow, context, 64 * 1024, 0ms), GREETING);
    slow.write(boost::asio::buffer(std::string(R"({"command": "load_global_layout"})")));

    // 64 KiB every 20 ms: about 2 s for the whole reply, with the socket taking bytes all along.
    const std::string reply = R"({"type": "global_layout_data", "data": )" + layout + "}";
    std::optional<std::string> message;
    // Status messages may arrive ahead of the reply; they are read at the same slow pace and
    // passed over.
    do {
        message = read_slowly(slow, context, 64 * 1024, 20ms);
        ASSERT_TRUE(message) << "the connection ended before the reply came";
    } while (!message->starts_with(R"({"type": "global_layout_data")"));
    // Compared in full, so a status written into the middle of the long reply would be noticed.
    EXPECT_EQ(*message, reply);
    EXPECT_EQ(runner.state.client_count(), 1u);
}

TEST(ServiceTest, AClientThatTakesNothingForLongIsClosed) {
    SessionLimits limits;
    limits.stall_close = std::chrono::milliseconds(300);
    ServiceRunner runner(test::loopback_config(), limits);
    runner.config.STATUS_INTERVAL_SECONDS = 60;
    runner.start();
    WsTestClient stalled(runner.ws_port(), {.read = false, .receive_buffer = 4096});
    WsTestClient reader(runner.ws_port());
    ASSERT_TRUE(eventually([&] { return runner.state.client_count() == 2; }));
    const std::string padding(256 * 1024, 'x');
    // The broadcasts are part of the polled condition, so the stalled client has data waiting for
    // as long as the 300 ms run. The reader gets the same load and must stay, because it keeps
    // taking bytes.
    EXPECT_TRUE(eventually([&] {
        runner.on_loop([&] { broadcast_to_clients(runner.state, Json{{"pad", padding}}); });
        std::this_thread::sleep_for(20ms);
        return runner.state.client_count() == 1;
    }));
    EXPECT_FALSE(reader.closed());
}

TEST(ServiceTest, AKilledClientIsForgotten) {
    ServiceRunner runner;
    runner.start();
    test::CapturedLog log;
    WsTestClient staying(runner.ws_port());
    {
        WsTestClient leaving(runner.ws_port());
        ASSERT_TRUE(eventually([&] { return runner.state.client_count() == 2; }));
        runner.on_loop([&] {
            // Both clients subscribe to window 7, so the later count of one shows that the
            // clean-up took the killed client's entry and left the other.
            for (const auto& client : runner.state.CONNECTED_CLIENTS()) {
                runner.state.subscribe_window(7, client);
            }
        });
        leaving.kill();
        ASSERT_TRUE(eventually([&] { return runner.state.client_count() == 1; }));
    }
    EXPECT_TRUE(log.contains("Client disconnected, cleaning up..."));
    EXPECT_EQ(runner.state.window_subscribers(7).size(), 1u);
    EXPECT_TRUE(staying.wait_for(is_status));
}

TEST(ServiceTest, AnOversizedMessageClosesOnlyThatConnection) {
    SessionLimits limits;
    limits.max_message_bytes = 64 * 1024;
    ServiceRunner runner(test::loopback_config(), limits);
    runner.start();
    WsTestClient sender(runner.ws_port());
    WsTestClient bystander(runner.ws_port());

    // The filler alone is as long as the limit, so the JSON around it takes the message over.
    sender.send(R"({"command": "save_aircraft", "data": ")" + std::string(64 * 1024, 'a') + "\"}");
    EXPECT_TRUE(eventually([&] { return sender.closed(); }));
    // 1009 is the WebSocket close code for a message that is too big, so the sender learns why it
    // was cut off.
    EXPECT_EQ(sender.close_code(), 1009);
    EXPECT_TRUE(eventually([&] { return runner.state.client_count() == 1; }));
    EXPECT_TRUE(bystander.wait_for(is_status));
    EXPECT_TRUE(bystander.wait_for(is_status));
}

TEST(ServiceTest, StoppingClosesEveryClientWithACloseFrame) {
    ServiceRunner runner;
    runner.start();
    WsTestClient first(runner.ws_port());
    WsTestClient second(runner.ws_port());
    ASSERT_TRUE(eventually([&] { return runner.state.client_count() == 2; }));

    // True means that the service ended in order. The test with the occupied X-Plane port gets
    // false from the same call.
    EXPECT_TRUE(runner.stop());
    EXPECT_FALSE(runner.state.SERVER_RUNNING);
    for (WsTestClient* client : {&first, &second}) {
        EXPECT_TRUE(eventually([&] { return client->closed(); }));
        // 1001 is the WebSocket close code for an endpoint that is going away, which a client can
        // tell from an ordinary close with 1000.
        EXPECT_EQ(client->close_code(), 1001);
    }
    EXPECT_EQ(runner.state.client_count(), 0u);
    EXPECT_EQ(runner.state.sock.get(), nullptr);
}

TEST(ServiceTest, StoppingFreesAClientWhoseCloseFrameCouldNotBeWritten) {
    if (test::under_wine()) {
        GTEST_SKIP() << "Wine's server fails an assertion (release_object) when a socket is closed "
                        "under a write that waits for room, and every program of the prefix "
                        "ends with it";
    }
    ServiceRunner runner;
    runner.config.STATUS_INTERVAL_SECONDS = 60;
    runner.start();
    WsTestClient stalled(runner.ws_port(), {.read = false, .receive_buffer = 4096});
    ASSERT_TRUE(eventually([&] { return runner.state.client_count() == 1; }));
    // A weak pointer, so that the test doesn't keep the session alive itself and expired() shows
    // whether the service has let go of it.
    const std::weak_ptr<WebSocketSession> session = runner.sessions().front();
    // More than the client's socket buffers hold: the close frame queues behind it, unwritten.
    const std::string padding(1 << 20, 'x');
    for (int i = 0; i < 4; ++i) {
        runner.on_loop([&] { broadcast_to_clients(runner.state, Json{{"pad", padding}}); });
    }
    // Stopping is worth testing only once bytes are left waiting. With an empty queue the close
    // frame could still go out and the shutdown would take the ordinary path.
    ASSERT_TRUE(eventually([&] {
        std::size_t queued = 0;
        runner.on_loop([&] { queued = session.lock()->queued_bytes(); });
        return queued > 0;
    }));

    EXPECT_TRUE(runner.stop());
    EXPECT_TRUE(session.expired()) << "the session and its closing handshake went with the loop";
}

TEST(ServiceTest, UnansweredPingsCloseTheConnection) {
    SessionLimits limits;
    limits.ping_interval = 100ms;
    limits.ping_timeout = 200ms;
    ServiceRunner runner(test::loopback_config(), limits);
    runner.start();
    // With reading off, pings stay unread in the socket and no pong goes back, although the
    // connection itself is intact.
    WsTestClient frozen(runner.ws_port(), {.read = false});
    WsTestClient alive(runner.ws_port());
    ASSERT_TRUE(eventually([&] { return runner.state.client_count() == 2; }));

    EXPECT_TRUE(eventually([&] { return runner.state.client_count() == 1; }));
    // Longer than interval and timeout together, 300 ms, so the second client would be gone by now
    // if its pongs didn't count.
    std::this_thread::sleep_for(500ms);  // several ping rounds
    EXPECT_EQ(runner.state.client_count(), 1u);
    EXPECT_FALSE(alive.closed());
}

TEST(ServiceTest, ABusyXPlanePortKeepsTheServiceDown) {
    // holder keeps the UDP port taken until the test ends, although nothing uses it by name again.
    const auto [holder, port] = test::bound_socket(SOCK_DGRAM, /*any_interface=*/true);
    core::Config config = test::loopback_config();
    config.MY_PORT = port;
    test::CapturedLog log;
    ServiceRunner runner(config);
    runner.start();
    // False is how the failed start shows here: the service could not open its X-Plane socket and
    // did not stay up.
    EXPECT_FALSE(runner.stop());
    EXPECT_TRUE(log.contains("CRITICAL: Port Conflict Detected!"));
    EXPECT_TRUE(log.contains("- Port " + std::to_string(port) +
                             " is already used by: " + expected_port_owner()));
    EXPECT_TRUE(log.contains("[Server] Cannot open the X-Plane socket on UDP port " +
                             std::to_string(port) + ": " + address_in_use()));
}

// Another program on the WebSocket port at start: the service runs all the same, listens as soon
// as the port is free, and the conflict it reported goes with the program.
TEST(ServiceTest, ABusyWebSocketPortIsListenedOnOnceItIsFree) {
    auto [holder, port] = test::bound_socket(SOCK_STREAM, /*any_interface=*/true);
    // Being bound is not enough to hold a port everywhere: on Linux two sockets that both allow
    // address reuse can share it while neither listens. Listening makes the conflict certain.
    ASSERT_EQ(::listen(holder.get(), 1), 0);
    core::Config config = test::loopback_config();
    config.WS_PORT = port;
    config.WS_LISTEN_RETRY_SECONDS = 0.05;
    test::CapturedLog log;
    ServiceRunner runner(config);
    // start() must not wait for the service to listen, because that can't happen before holder is
    // released further down.
    runner.start(/*until_listening=*/false);
    const std::string held = "Cannot open the WebSocket server on port " + std::to_string(port) +
                             ": " + address_in_use();
    ASSERT_TRUE(eventually([&] { return log.contains(held); }));
    EXPECT_TRUE(log.contains("CRITICAL: Port Conflict Detected!"));
    for (const std::string& line : log.lines()) {
        EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("[system:"))) << "library internals";
    }
    const core::PortConflicts conflict = {{port, expected_port_owner()}};
    std::this_thread::sleep_for(200ms);  // several attempts while the port is held
    EXPECT_EQ(runner.state.PORT_CONFLICTS(), conflict);
    // The port reads 0 as long as the WebSocket server isn't listening.
    EXPECT_EQ(runner.ws_port(), 0);
    EXPECT_FALSE(runner.finished()) << "the rest of the service keeps running";
    // At one attempt every 50 ms, the 200 ms above leave room for about four, so a single line
    // shows that repeated failures are not logged again.
    EXPECT_EQ(count_lines(log, "Cannot open the WebSocket server"), 1) << "said once";

    holder.reset();  // the other program ends
    ASSERT_TRUE(eventually([&] { return runner.ws_port() == port; }));
    // Polled separately from the port, since listening and withdrawing the conflict need not
    // become visible at the same moment.
    EXPECT_TRUE(eventually([&] { return runner.state.PORT_CONFLICTS().empty(); }));
    EXPECT_EQ(count_lines(log, "WebSocket Server started on port " + std::to_string(port)), 1);
    WsTestClient client(port);
    EXPECT_EQ(client.next_message(), GREETING);
    EXPECT_TRUE(runner.stop());
}

// Stopped while it still waits for the port: it ends as promptly as a listening one.
TEST(ServiceTest, AServiceWaitingForItsPortStopsAtOnce) {
    const auto [holder, port] = test::bound_socket(SOCK_STREAM, /*any_interface=*/true);
    ASSERT_EQ(::listen(holder.get(), 1), 0);
    core::Config config = test::loopback_config();
    config.WS_PORT = port;
    // With a minute between attempts, a stop that waited for the next one would far exceed the 5 s
    // allowed below, so stopping has to interrupt the wait.
    config.WS_LISTEN_RETRY_SECONDS = 60;
    test::CapturedLog log;
    ServiceRunner runner(config);
    runner.start(/*until_listening=*/false);
    // Waits for the first failed attempt, so that the stop comes while the service is between
    // attempts and not before it has tried the port.
    ASSERT_TRUE(eventually([&] { return log.contains("Cannot open the WebSocket server"); }));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(runner.stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

}  // namespace
}  // namespace panelora::service
