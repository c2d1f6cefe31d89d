// A client that sends garbage by the thousand: the service shrugs each message off.
#include <gtest/gtest.h>

#include "fault_helpers.hpp"
#include "service/server/server.hpp"
#include "support/fake_xplane.hpp"
#include "support/log_capture.hpp"
#include "support/service_runner.hpp"

namespace panelora::service {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::WsTestClient;

// Sends a fixed table of bad payloads over one connection, again and again, then checks that a
// proper search is still answered there and on a second connection, and that no bad window id or
// port was registered. The fixture points the service at a fake X-Plane, so unknown commands have
// somewhere to go. The second test shows a case that does end a connection, a text frame that is
// not UTF-8, which is why the table sends such bytes in binary frames.
constexpr int MALFORMED_MESSAGES = 10'000;
constexpr std::size_t LONG_TEXT = 128 * 1024;  // far below the largest message a client may send

struct Malformed {
    // May contain NUL bytes. The first binary entry starts with one and therefore states its
    // length, 5; as a plain literal it would come out empty.
    std::string bytes;
    // Stays false for entries that list only their bytes, so those go out as text frames.
    bool binary = false;
};

// Some of the numbers would turn into plausible values if they were cut down: 4294967297 is 2^32 +
// 1 and would become window 1 in 32 bits, and port 70000 would become 4464 in 16 bits.
std::vector<Malformed> malformed_messages() {
    const std::string long_text(LONG_TEXT, 'a');
    // 131072 nines, far more digits than an integer type holds, sent where a window id belongs.
    const std::string long_digits(LONG_TEXT, '9');
    // Text entries have to be valid UTF-8, however broken their JSON, since the protocol closes a
    // connection over an invalid text frame. Invalid sequences therefore occur only in entries
    // marked binary.
    std::vector<Malformed> messages = {
        // not JSON at all, or not whole
        {"this is not JSON"},
        {""},
        {"   "},
        {"{"},
        {"}"},
        {R"({"command": )"},
        {R"({"command": "xtexture_quality", )"},
        {"nul"},
        {R"({"command": "search_datarefs", "query": "\q"})"},
        {"{\"command\": x" + std::string(LONG_TEXT, ' ') + "}"},
        // JSON, but no command in it
        {"[1, 2, 3]"},
        {"42"},
        {"\"command\""},
        {"null"},
        {R"({"Command": "xtexture_quality"})"},
        // commands of the wrong type
        {R"({"command": 42})"},
        {R"({"command": null})"},
        {R"({"command": ["stream_xtexture_start"]})"},
        {R"({"command": {"name": "save_aircraft"}})"},
        {R"({"command": true})"},
        // known commands with parameters of the wrong type
        {R"({"command": "stream_xtexture_start", "window_id": "PFD"})"},
        {R"({"command": "stream_xtexture_start", "window_id": [1]})"},
        {R"({"command": "stream_xtexture_start", "window_id": {"id": 1}})"},
        {R"({"command": "stream_xtexture_stop", "window_id": true})"},
        {R"({"command": "xtexture_quality", "value": "best"})"},
        {R"({"command": "xtexture_set_manual", "id": "x"})"},
        {R"({"command": "udp_texture_register", "port": "eighty"})"},
        {R"({"command": "udp_texture_register", "port": -1})"},
        {R"({"command": "udp_texture_register", "port": 70000})"},
        {R"({"command": "set_dataref", "dataref": 5, "value": 1})"},
        {R"({"command": "set_dataref", "dataref": "sim/a", "value": "high"})"},
        {R"({"command": "set_val", "type": "alt", "value": [1]})"},
        {R"({"command": "slm_set_vals", "pax": "many", "cargo": [], "fuel": {}})"},
        {R"({"command": "msfs_set_load", "pax": {}, "cargo": "x"})"},
        {R"({"command": "send_to_atc", "simbrief_id": [1, 2]})"},
        {R"({"command": "get_airport_data", "icao": 1234})"},
        {R"({"command": "search_datarefs", "query": 5})"},
        {R"({"command": "get_compatible_aircraft", "type": {"g1000": true}})"},
        {R"({"command": "save_aircraft", "id": 5, "data": {"type": "airbus"}})"},
        {R"({"command": "delete_aircraft", "id": [1]})"},
        {R"({"command": "export_aircraft", "id": {"id": "A320"}})"},
        {R"({"command": "skunk_update", "id": {}})"},
        {R"({"command": "skunk_toggle_beta", "id": "none", "enable_beta": "perhaps"})"},
        // numbers beyond every range
        {R"({"command": "stream_xtexture_start", "window_id": 1e300})"},
        {R"({"command": "stream_xtexture_start", "window_id": -1e300})"},
        {R"({"command": "stream_xtexture_start", "window_id": 99999999999999999999999})"},
        {R"({"command": "stream_xtexture_start", "window_id": 18446744073709551615})"},
        {R"({"command": "stream_xtexture_start", "window_id": 4294967297})"},
        {R"({"command": "stream_xtexture_stop", "window_id": 1e19})"},
        {R"({"command": "xtexture_set_manual", "id": -1e300})"},
        {R"({"command": "xtexture_quality", "value": 1e308})"},
        {R"({"command": "udp_texture_register", "port": 1e20})"},
        {R"({"command": "slm_set_vals", "pax": 1e300, "cargo": 1, "fuel": 1})"},
        {R"({"command": "set_dataref", "dataref": "sim/a", "value": 1e999})"},
        // commands nobody knows
        {R"({"command": "no_such_command"})"},
        {R"({"command": ""})"},
        {R"({"command": "ＰＡＵＳＥ"})"},
        {R"({"command": ")" + long_text + R"("})"},
        // long texts where short ones belong
        {R"({"command": "stream_xtexture_start", "window_id": ")" + long_digits + R"("})"},
        {R"({"command": "get_airport_data", "icao": ")" + long_text + R"("})"},
        // binary frames: garbage, and JSON that is not valid UTF-8
        {std::string("\x00\x01\x02\xff\xfe", 5), true},
        {"\x89PNG\r\n\x1a\n", true},
        {"{\"command\": \"xtexture_quality\", \"value\": \"\xff\xfe\"}", true},
        {"{\"command\": \"\xc3\x28\"}", true},
        {"{\"command\": \"stream_xtexture_start\", \"window_id\": \"\xed\xa0\x80\"}", true},
    };
    return messages;
}

class MalformedMessagesTest : public ::testing::Test {
  protected:
    MalformedMessagesTest() : runner(test::loopback_config(xplane.port())) {
        runner.probes.xplane = true;  // unknown keys go all the way to the X-Plane fallback
        runner.start();
    }

    // A valid request still gets its answer.
    static bool answers(WsTestClient& client) {
        client.send_json({{"command", "search_datarefs"}, {"query", "airspeed"}});
        const auto reply = client.wait_for(
            [](const Json& m) { return m.is_object() && m.value("type", "") == "search_results"; },
            10s);
        // A missing reply is caught before it is dereferenced; then the echoed query ties the
        // reply to this request, and the results must not be empty.
        return reply && (*reply)["query"] == "airspeed" && !(*reply)["results"].empty();
    }

    // Declared before the runner, whose initialiser asks it for its port.
    test::FakeXplane xplane;  // takes the fallback's datagrams
    test::ServiceRunner runner;
};

TEST_F(MalformedMessagesTest, TenThousandBadMessagesLeaveTheConnectionAndOthersWorking) {
    test::CapturedLog log;
    WsTestClient noisy(runner.ws_port());
    WsTestClient bystander(runner.ws_port());
    const auto messages = malformed_messages();
    for (int i = 0; i < MALFORMED_MESSAGES; ++i) {
        // Cycles through the table's 65 entries: 153 full rounds make 9945 messages, and the
        // remaining 55 repeat the first 55 entries.
        const Malformed& message = messages[static_cast<std::size_t>(i) % messages.size()];
        ASSERT_TRUE(noisy.send(message.bytes, message.binary))
            << "message " << i << " could not be sent";
    }

    // This request follows the bad messages on the same connection, so an answer means that the
    // service has read past all of them.
    EXPECT_TRUE(answers(noisy)) << "the noisy client is still served";
    EXPECT_FALSE(noisy.closed());
    EXPECT_TRUE(answers(bystander));
    EXPECT_TRUE(bystander.wait_for([](const Json& m) { return test::is_status(m, "connected"); }));
    EXPECT_EQ(runner.state.client_count(), 2u);
    // Would contain 1 if 4294967297 had been cut to 32 bits.
    EXPECT_TRUE(runner.state.REQUESTED_WINDOWS().empty())
        << "no bad window id was taken for a good one";
    // Ports such as -1, 70000 and 1e20 must not have added a receiver.
    EXPECT_TRUE(runner.state.UDP_TEXTURE_CLIENTS().empty());
    // Shows that bad messages reached the command handling and were refused there, not lost on the
    // way.
    EXPECT_TRUE(log.contains("Error processing command: "));
}

TEST_F(MalformedMessagesTest, TextThatIsNotUtf8EndsOnlyThatConnectionAsTheProtocolRequires) {
    WsTestClient sender(runner.ws_port());
    WsTestClient bystander(runner.ws_port());
    // Both connections must be counted before the bad text goes out. Otherwise the later wait for
    // a count of 1 could be met merely because the bystander had not been registered yet.
    ASSERT_TRUE(eventually([&] { return runner.state.client_count() == 2; }));
    sender.send("{\"command\": \"\xff\xfe\"}");
    EXPECT_TRUE(eventually([&] { return sender.closed(); }));
    EXPECT_EQ(sender.close_code(), 1007) << "invalid frame payload data";
    EXPECT_TRUE(eventually([&] { return runner.state.client_count() == 1; }));
    EXPECT_TRUE(answers(bystander));
}

}  // namespace
}  // namespace panelora::service
