// Clients that mean harm: messages nested or wide beyond any document of the system, stored
// layouts that poison every later reader, foreign web pages, floods of connections, unfinished
// messages and commands. After each the service still runs and serves a normal client at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/platform/descriptor_limit.hpp"
#include "fault_helpers.hpp"
#include "layouts/database_manager.hpp"
#include "layouts/sqlite.hpp"
#include "raw_ws_client.hpp"
#include "service/server/server.hpp"
#include "support/log_capture.hpp"
#include "support/service_runner.hpp"

namespace panelora::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RawWsClient;
using test::WsTestClient;
using ::testing::Contains;
using ::testing::HasSubstr;

// The service and the test's scrambler share it. A row the test writes by hand has to decrypt in
// the service, or it would be turned away for another reason than its depth.
const std::string KEY = "k3Y-for.Tests_0123456789abcdefXY";

// A depth of 3 gives [[[]]], twice as many characters as levels. The text is valid JSON, so its
// depth is the only reason to refuse it.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The object check comes first because value() throws on anything else, such as an array.
bool has_type(const Json& message, const char* type) {
    return message.is_object() && message.value("type", "") == type;
}

// A client that means no harm connects and is greeted and answered within a second.
::testing::AssertionResult served_normally(std::uint16_t port, test::WsClientOptions options = {}) {
    // A connection that fails throws; caught here, it becomes a failed check at the caller's line
    // and the test goes on.
    try {
        WsTestClient normal(port, options);
        const auto greeting = normal.next_json(1s);
        if (!greeting || !has_type(*greeting, "server_version")) {
            return ::testing::AssertionFailure() << "no greeting within a second";
        }
        // The answer to this goes to every connected client, so a test that holds others open will
        // see window lists it did not ask for.
        normal.send_json({{"command", "xtexture_list_windows"}});
        if (!normal.wait_for([](const Json& m) { return has_type(m, "xtexture_windows"); }, 1s)) {
            return ::testing::AssertionFailure() << "no window list within a second";
        }
        return ::testing::AssertionSuccess();
    } catch (const std::exception& error) {
        return ::testing::AssertionFailure() << "could not connect: " << error.what();
    }
}

// The service over a temporary X-Plane tree whose plugin folder holds the layout database.
class HostileClientsTest : public ::testing::Test {
  protected:
    void start(SessionLimits limits = {}) {
        fs::create_directories(db_path().parent_path());
        // Only a missing database is seeded: after restart() the service must find what was stored
        // before, bad rows included.
        if (!fs::exists(db_path())) {
            layouts::DatabaseManager(db_path(), scrambler)
                .save_layout("Good_C172", Json{{"type", "G1000"}});
        }
        core::Config config = test::loopback_config();
        config.STATUS_INTERVAL_SECONDS = 60;
        config.REPO_SYNC_DELAY_SECONDS = 3600;
        config.XPLANE_PATH_OVERRIDE = tree.path().string();
        config.GLOBAL_LAYOUT_FILE = (outside / "touch_zones.json").string();
        config.LAYOUT_EXPORT_DIR = (outside / "exports").string();
        config.SLM_RELOAD_PAUSE_SECONDS = 0;
        config.deployment.XOR_KEY = KEY;
        runner = std::make_unique<test::ServiceRunner>(config, limits);
        runner->probes.xplane = true;  // the simulator routes are live
        runner->start();
    }
    // The old service must be gone first. start() alone would build the new one before letting go
    // of the old, and both would be on the same database. The new one runs with the default
    // limits.
    void restart() {
        runner.reset();
        start();
    }

    fs::path db_path() const {
        return tree / "Resources" / "plugins" / "PaneloraBridge" / "Aircraft" /
               "aircraft_layouts.db";
    }
    std::uint16_t port() const { return runner->ws_port(); }

    test::CapturedLog log;
    test::TempDir tree;
    test::TempDir outside;
    layouts::Scrambler scrambler{KEY};
    std::unique_ptr<test::ServiceRunner> runner;
};

TEST_F(HostileClientsTest, MembersNestedTensOfThousandsDeepAreRefusedWithoutAReply) {
    start();
    // Far beyond the 64 levels at which messages are refused, and deep enough to trouble any code
    // that recurses once per level.
    const std::string deep = nested_arrays(25'000);  // 50 KB of "["
    const std::string deep_object = [] {
        // The same depth made of objects, as arrays and objects are separate cases for a parser.
        // Two levels would read {"a":{"a":0}}.
        std::string text;
        for (int i = 0; i < 25'000; ++i) {
            text += R"({"a":)";
        }
        return text + "0" + std::string(25'000, '}');
    }();
    // Every member the server re-encodes, in the command that takes it.
    const struct {
        // Each row becomes one message: the deep value goes into the named member, and the last
        // column adds what else the command carries, with its own leading comma. The first row
        // gives {"command": "set_val", "type": [[...]], "value": 1}.
        const char* command;
        const char* member;
        std::string others;
    } shapes[] = {
        {"set_val", "type", R"(, "value": 1)"},
        {"set_dataref", "value", R"(, "dataref": "sim/a")"},
        {"execute_command", "cmd", ""},
        {"stream_xtexture_start", "window_id", ""},
        {"stream_xtexture_stop", "window_id", ""},
        {"xtexture_set_manual", "id", ""},
        {"xtexture_quality", "value", ""},
        {"udp_texture_register", "port", ""},
        {"slm_set_vals", "pax", R"(, "cargo": 1, "fuel": 1)"},
        {"msfs_set_load", "pax", R"(, "cargo": 1)"},
        {"slm_import_simbrief", "simbrief_id", ""},
        {"send_to_atc", "simbrief_id", ""},
        {"skunk_toggle_beta", "enable_beta", R"(, "id": "x")"},
        {"skunk_update", "id", ""},
        {"save_global_layout", "data", ""},
        {"save_aircraft", "data", R"(, "id": "Deep_A320")"},
        {"get_compatible_aircraft", "type", ""},
        {"no_such_command", "anything", ""},
    };
    WsTestClient attacker(port());
    ASSERT_TRUE(attacker.next_json());  // greeting
    std::size_t sent = 0;
    for (const auto& shape : shapes) {
        for (const std::string* value : {&deep, &deep_object}) {
            SCOPED_TRACE(std::string(shape.command) + " " + shape.member);
            // Put together as text, since dumping a Json of this depth would recurse just as
            // deeply in the test itself.
            ASSERT_TRUE(attacker.send(std::string(R"({"command": ")") + shape.command + R"(", ")" +
                                      shape.member + "\": " + *value + shape.others + "}"));
            ++sent;
            // Asked after each message, so that a failure is reported with the command and member
            // that caused it.
            EXPECT_TRUE(served_normally(port()));
        }
    }
    // Eighteen shapes with two values each make 36 messages, and the log must hold exactly that
    // many refusals.
    EXPECT_TRUE(test::eventually([&] {
        std::size_t refused = 0;
        for (const std::string& line : log.lines()) {
            refused += line == "Error processing command: JSON nested deeper than 64 levels";
        }
        return refused == sent;
    }));
    // Nothing came back for any of them, and nothing was stored.
    attacker.send_json({{"command", "search_datarefs"}, {"query", "airspeed"}});
    // The search marks the end: a reply to any earlier message would come before its results.
    // Window lists do not count, as the normal clients above caused them.
    const auto next = attacker.wait_for(
        [](const Json& m) { return m.contains("type") && !has_type(m, "xtexture_windows"); });
    ASSERT_TRUE(next);
    EXPECT_TRUE(has_type(*next, "search_results")) << next->dump();
    EXPECT_FALSE(attacker.closed());
    EXPECT_FALSE(fs::exists(outside / "touch_zones.json"));
    EXPECT_TRUE(runner->state.REQUESTED_WINDOWS().empty());
}

TEST_F(HostileClientsTest, APoisonedLayoutIsRefusedAndARowHoldingOneHarmsNoReader) {
    start();
    auto client = std::make_unique<WsTestClient>(port());
    ASSERT_TRUE(client->next_json());
    const auto ask = [&](const Json& command, const char* reply) {
        client->send_json(command);
        return client->wait_for([reply](const Json& m) { return has_type(m, reply); });
    };
    // Sent as a string, so the message around it is shallow and gets past the depth limit for
    // messages. The save itself has to look into the text, and unlike a message that is too deep
    // it answers.
    const std::string poisoned = R"({"type": )" + nested_arrays(100'000) + "}";
    EXPECT_EQ(
        ask({{"command", "save_aircraft"}, {"id", "Deep_A320"}, {"data", poisoned}}, "save_status"),
        (Json{{"type", "save_status"}, {"success", false}, {"id", "Deep_A320"}}));

    // Another program writes such a row all the same, straight into the file.
    {
        layouts::SqliteConnection db(db_path(), 1s);
        // Encrypted and stored as a blob, so that the row can be decrypted and nothing but its
        // depth is wrong with it. SQLite numbers its parameters from 1.
        db.prepare("INSERT INTO aircraft_layouts (aircraft_id, json_content) VALUES (?, ?)")
            .bind(1, std::string_view("Bad_B738"))
            .bind_blob(2, *scrambler.encrypt_data(poisoned))
            .run();
    }
    // Goes through the ways a stored layout is read: the list, the export and the telemetry
    // lookup. It runs before and after the restart, so what it expects has to hold both times.
    const auto every_layout_command = [&] {
        EXPECT_EQ(
            ask({{"command", "get_compatible_aircraft"}, {"type", "all"}}, "compatible_aircraft")
                .value_or(Json())["data"],
            (Json{{{"id", "Good_C172"}, {"type", "G1000"}},
                  {{"id", "Other_A20N"}, {"type", "airbus"}}}));
        EXPECT_EQ(
            ask({{"command", "export_aircraft"}, {"id", "Bad_B738"}}, "export_status"),
            (Json{{"type", "export_status"}, {"success", false}, {"message", "Layout not found"}}));
        EXPECT_EQ(ask({{"command", "export_aircraft"}, {"id", "Good_C172"}}, "export_status")
                      .value_or(Json())["success"],
                  true);
        // The telemetry reader looks the plugin's aircraft up by author and ICAO code.
        test::send_datagram(runner->service->components().xplane().bound_port(),
                            R"({"aircraft": {"name": "B738", "author": "Bad", "icao": "B738"}})");
        // Author "Bad" and code "B738" lead to the row Bad_B738. The aircraft must reach the
        // client even though its layout cannot be used.
        EXPECT_TRUE(client->wait_for([](const Json& m) { return m.contains("aircraft"); }));
        EXPECT_TRUE(served_normally(port()));
    };
    // Saved while the bad row is already there, which shows that storing still works beside it;
    // the list expected above contains it too.
    EXPECT_EQ(ask({{"command", "save_aircraft"},
                   {"id", "Other_A20N"},
                   {"data", Json{{"type", "airbus"}}}},
                  "save_status")
                  .value_or(Json())["success"],
              true);
    every_layout_command();
    EXPECT_THAT(log.lines(), Contains(HasSubstr("Layout of Bad_B738 is over the limits")).Times(1))
        << "reported once, however often it is read";

    // And so at every start.
    client.reset();
    restart();
    client = std::make_unique<WsTestClient>(port());
    ASSERT_TRUE(client->next_json());
    every_layout_command();
    // The log spans both services, and each of them reports the row once.
    EXPECT_THAT(log.lines(), Contains(HasSubstr("Layout of Bad_B738 is over the limits")).Times(2));
    // Deleting must work for a layout that cannot be read, as nothing else here would get rid of
    // the row.
    EXPECT_EQ(ask({{"command", "delete_aircraft"}, {"id", "Bad_B738"}}, "delete_status"),
              (Json{{"type", "delete_status"}, {"success", true}, {"id", "Bad_B738"}}));
}

TEST_F(HostileClientsTest, MessagesOfAMillionMembersAreReadInTimeWithTheirSize) {
    start();
    WsTestClient attacker(port());
    ASSERT_TRUE(attacker.next_json());
    for (const std::size_t members : {100'000u, 1'000'000u}) {
        SCOPED_TRACE(members);
        // A search that also carries that many members of no meaning: 1.1 and 12 MB.
        std::string message = R"({"command":"search_datarefs","query":"airspeed")";
        // Every name is different (m0, m1, m2), so no member replaces another and the parsed
        // object really grows to the full number. All lie on one level, so the depth limit does
        // not apply.
        for (std::size_t i = 0; i < members; ++i) {
            message += ",\"m";
            message += std::to_string(i);
            message += "\":0";
        }
        message += "}";
        ASSERT_TRUE(attacker.send(message));
        // Asked while the large message may still be in work: it must not keep another client
        // waiting for more than a second.
        EXPECT_TRUE(served_normally(port()));
        // The benchmark json_parse measures the delay to others (milliseconds); here it must
        // only be read and answered at all.
        const auto reply =
            attacker.wait_for([](const Json& m) { return has_type(m, "search_results"); }, 10s);
        ASSERT_TRUE(reply);
        // The query has to survive among all the other members, so the results must not be empty.
        EXPECT_FALSE((*reply)["results"].empty());
    }
}

TEST_F(HostileClientsTest, OnlyTheServersOwnPageAndTheAppsMayOpenAWebSocket) {
    start();
    const std::string own = "127.0.0.1:" + std::to_string(port());
    const struct {
        // Extra header lines, the Host to send (empty for the client's own) and the expected
        // status. In the row with the rebound name Origin and Host agree with each other, so
        // comparing the two is not enough: the server has to know its own names.
        std::string headers;
        std::string host;
        unsigned status;
    } handshakes[] = {
        {"Origin: https://attacker.example\r\n", "", 403},
        {"Origin: https://attacker.example\r\n", "", 403},  // reported once
        {"Origin: http://attacker.example:" + std::to_string(port()) + "\r\n",
         "attacker.example:" + std::to_string(port()), 403},  // a rebound name
        {"Origin: null\r\n", "", 403},
        {"Origin: http://" + own + "\r\n", "", 101},  // the page the server served
        {"Origin: http://localhost:" + std::to_string(port()) + "\r\n",
         "localhost:" + std::to_string(port()), 101},
        {"", "", 101},  // the apps send no Origin
    };
    for (const auto& handshake : handshakes) {
        SCOPED_TRACE(handshake.headers);
        RawWsClient browser(port());
        EXPECT_EQ(browser.upgrade(handshake.headers, handshake.host), handshake.status);
        if (handshake.status == 101) {
            // Status 101 alone would not show a working session, so the greeting has to arrive as
            // well.
            EXPECT_THAT(browser.next_text(1s).value_or(""), HasSubstr("server_version"));
        } else {
            // A refused handshake must also end the connection, or each refusal would keep a
            // socket.
            EXPECT_TRUE(browser.ended(1s));
        }
    }
    EXPECT_THAT(log.lines(), Contains(HasSubstr("https://attacker.example")).Times(1));
    EXPECT_TRUE(served_normally(port()));
    // Each browser is gone at the end of its pass, so neither the refused nor the accepted ones
    // may still be counted.
    EXPECT_TRUE(test::eventually([&] { return runner->state.client_count() == 0; }));
}

TEST_F(HostileClientsTest, ADeepTouchLayoutWritesNoHugeFile) {
    start();
    WsTestClient client(port());
    ASSERT_TRUE(client.next_json());
    const Json small = {{"zones", Json::array({1, 2, 3})}};
    client.send_json({{"command", "save_global_layout"}, {"data", small}});
    ASSERT_TRUE(client.wait_for([](const Json& m) { return has_type(m, "sync_status"); }));
    // The size after a good save, to compare with once the deep one has been sent.
    const auto size = fs::file_size(outside / "touch_zones.json");

    // 20,000 nested arrays (40 KB): indented, 800 MB.
    ASSERT_TRUE(
        client.send(R"({"command": "save_global_layout", "data": )" + nested_arrays(20'000) + "}"));
    client.send_json({{"command", "load_global_layout"}});
    // Takes the first message with a type, whatever it is: a reply to the deep save would arrive
    // before the loaded layout and fail the comparison.
    const auto loaded = client.wait_for([](const Json& m) { return m.contains("type"); });
    EXPECT_EQ(loaded, (Json{{"type", "global_layout_data"}, {"data", small}}))
        << "no reply to the save, and the old layout kept";
    EXPECT_EQ(fs::file_size(outside / "touch_zones.json"), size);
    EXPECT_TRUE(served_normally(port()));
}

TEST_F(HostileClientsTest, OneAddressHoldsOnlyItsShareOfConnections) {
    SessionLimits limits;
    limits.max_connections_per_address = 4;
    limits.count_loopback_connections = true;  // loopback stands in for the network here
    start(limits);
    std::vector<std::unique_ptr<WsTestClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<WsTestClient>(
            port(), test::WsClientOptions{.source_address = "127.0.0.2"}));
    }
    // Two refusals, so that the single log line expected below shows that the address is not
    // reported again each time.
    for (int i = 0; i < 2; ++i) {
        RawWsClient refused(port(), "127.0.0.2");
        EXPECT_EQ(refused.upgrade(), 503u) << "an error at once, instead of a hang";
    }
    EXPECT_THAT(log.lines(), Contains(HasSubstr("127.0.0.2 holds 4 connections")).Times(1));
    // Other addresses are served meanwhile.
    EXPECT_TRUE(served_normally(port(), {.source_address = "127.0.0.3"}));

    held.pop_back();  // one of them leaves
    // The server notices the departure a little later, and a new client that came sooner would
    // still find the share used up.
    EXPECT_TRUE(test::eventually([&] { return runner->state.client_count() == 3; }));
    EXPECT_TRUE(served_normally(port(), {.source_address = "127.0.0.2"}));
    for (const auto& client : held) {
        EXPECT_FALSE(client->closed());
    }
}

// The same connections would be far beyond the share of one address, but loopback is exempt unless
// count_loopback_connections is set.
TEST_F(HostileClientsTest, LoopbackIsNotCappedFifteenHundredClientsAreGreeted) {
    core::raise_open_file_limit();  // both ends of every connection are in this process
    start();
    std::vector<std::unique_ptr<RawWsClient>> clients;
    for (int i = 0; i < 1500; ++i) {
        // Every client stays open until the end of the test, and each must be greeted before the
        // next connects, so a failure names the first one that was not served.
        clients.push_back(std::make_unique<RawWsClient>(port()));
        ASSERT_EQ(clients.back()->upgrade(), 101u) << "client " << i;
        ASSERT_THAT(clients.back()->next_text(5s).value_or(""), HasSubstr("server_version"))
            << "client " << i;
    }
    EXPECT_TRUE(served_normally(port()));
}

// Against a budget of 8 MiB the first holder keeps 5, the second 1 and the third 3, together 9.
// Closing the first brings that down to 4, so the other two may stay.
TEST_F(HostileClientsTest, UnfinishedMessagesHoldNoMoreThanTheirBudget) {
    SessionLimits limits;
    limits.max_partial_message_bytes = 8 * 1024 * 1024;
    start(limits);
    // Each starts a message of up to 16 MiB and never sends the last fragment.
    const std::string mebibyte(1024 * 1024, ' ');
    std::vector<std::unique_ptr<RawWsClient>> holders;
    for (int i = 0; i < 3; ++i) {
        holders.push_back(std::make_unique<RawWsClient>(port()));
        ASSERT_EQ(holders.back()->upgrade(), 101u);
    }
    // The last argument marks the final fragment; false leaves the message unfinished, so the
    // server has to keep what it has received.
    holders[0]->send_frame(RawWsClient::TEXT, mebibyte, false);
    holders[1]->send_frame(RawWsClient::TEXT, mebibyte, false);
    for (int i = 0; i < 4; ++i) {  // the first grows to 5 MiB: 6 MiB held in all
        holders[0]->send_frame(RawWsClient::CONTINUATION, mebibyte, false);
    }
    EXPECT_TRUE(served_normally(port()));
    for (int i = 0; i < 3; ++i) {  // the third joins with 3 MiB: over the budget
        holders[2]->send_frame(i == 0 ? RawWsClient::TEXT : RawWsClient::CONTINUATION, mebibyte,
                               false);
    }
    // In the WebSocket protocol 1009 says that a message is too big. The third holder went over
    // the budget, but the one that holds the most has to leave.
    EXPECT_EQ(holders[0]->close_code(5s), 1009) << "the one holding the most";
    EXPECT_TRUE(log.contains("Messages still being received hold more than 8388608 bytes"));
    // These 100 ms give the server time to close either of the two. They have passed for the third
    // holder as well, which is why it is asked without a wait.
    EXPECT_FALSE(holders[1]->ended(100ms));
    EXPECT_FALSE(holders[2]->ended(0ms));
    EXPECT_TRUE(served_normally(port()));

    // The others finish theirs (blanks are no command) and go on as clients.
    holders[1]->send_frame(RawWsClient::CONTINUATION, "{}", true);
    holders[1]->send_frame(RawWsClient::TEXT, R"({"command": "xtexture_list_windows"})", true);
    EXPECT_THAT(holders[1]->next_text(5s).value_or(""), HasSubstr("xtexture_windows"));
}

TEST_F(HostileClientsTest, AFloodOfCommandsFromOneClientIsHeldToItsBudget) {
    const SessionLimits limits;
    start(limits);
    WsTestClient bystander(port());
    ASSERT_TRUE(bystander.next_json());
    std::atomic<bool> flooding{true};
    std::atomic<int> sent{0};
    RawWsClient flood(port());
    ASSERT_EQ(flood.upgrade(), 101u);
    const auto began = std::chrono::steady_clock::now();
    std::thread sender([&] {
        // Every one of them answered and broadcast to every client; the answers are taken.
        const std::string command = R"({"command": "xtexture_list_windows"})";
        // The flag ends the flood when the test has seen enough; the count of 100,000 ends it if
        // that never happens.
        while (flooding && sent < 100'000) {
            flood.send_frame(RawWsClient::TEXT, command, true);
            if (++sent % 100 == 0) {
                // Called to take in the answers, not for its result: left unread they would fill
                // the connection's buffers and slow the flood down.
                flood.ended(0ms);
            }
        }
    });
    EXPECT_TRUE(served_normally(port()));
    // Well past what the budget takes at once.
    std::size_t handled = 0;
    EXPECT_TRUE(test::eventually(
        [&] {
            // What the flood has sent says nothing about what was handled. The lists broadcast to
            // the bystander do, so its messages are counted instead.
            while (bystander.next_message(0ms)) {
                ++handled;
            }
            return handled >= 15'000;
        },
        30s));
    EXPECT_TRUE(served_normally(port()));

    // Each command costs at least the minimum, so however fast the loop, no more of them are
    // handled than the budget allows (without it, some 9,000 a second).
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The burst plus what is refilled over the elapsed time, divided by the least a command costs.
    // With an invented burst of 1 s, a refill of 0.5 s per second and a cost of 0.1 ms, 10 s would
    // allow (1 + 5) / 0.0001 = 60,000 commands. The time is taken after the counting, which can
    // only raise the allowance.
    const double allowed =
        (std::chrono::duration<double>(limits.command_budget_burst).count() +
         std::chrono::duration<double>(limits.command_budget_per_second).count() * seconds) /
        std::chrono::duration<double>(limits.command_min_cost).count();
    // (A few more: the normal clients' own lists, and the moments between the session's start
    // and `began`.)
    EXPECT_LE(static_cast<double>(handled), allowed + 100) << "after " << seconds << " s";
    // Must come before the join. Between the start of the thread and here only EXPECT checks are
    // used: an ASSERT that returned early would destroy a running std::thread, and that ends the
    // process.
    flooding = false;
    sender.join();
    EXPECT_FALSE(bystander.closed());
}

}  // namespace
}  // namespace panelora::service
