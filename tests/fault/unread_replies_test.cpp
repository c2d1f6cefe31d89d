// A client that asks and asks but never reads what it is sent: its replies must not pile up in
// the service without bound, and a bystander is served throughout.
#include <gtest/gtest.h>

#include "fault_helpers.hpp"
#include "service/server/server.hpp"
#include "support/service_runner.hpp"
#include "support/temp_dir.hpp"

namespace panelora::service {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::WsTestClient;

TEST(UnreadRepliesTest, ACommandSenderThatNeverReadsIsHeldBackThenClosed) {
    // Each request is answered with about 1 MiB; 64 of them would be 64 MiB of replies.
    test::TempDir files;
    const std::string layout = R"({"pad": ")" + std::string(1 << 20, 'x') + "\"}";
    test::write_file(files / "touch_zones.json", layout);
    core::Config config = test::loopback_config();
    config.GLOBAL_LAYOUT_FILE = (files / "touch_zones.json").string();
    config.STATUS_INTERVAL_SECONDS = 60;
    SessionLimits limits;
    limits.stall_close = 2s;
    test::ServiceRunner runner(config, limits);
    runner.start();

    WsTestClient greedy(runner.ws_port(), {.read = false, .receive_buffer = 4096});
    ASSERT_TRUE(eventually([&] { return runner.state.client_count() == 1; }));
    const std::shared_ptr<WebSocketSession> session = runner.sessions().front();
    WsTestClient bystander(runner.ws_port());

    constexpr int REQUESTS = 64;
    for (int i = 0; i < REQUESTS; ++i) {
        ASSERT_TRUE(greedy.send_json({{"command", "load_global_layout"}})) << "request " << i;
    }
    std::size_t peak = 0;
    std::size_t skipped = 0;
    const bool closed = eventually(
        [&] {
            bool open = true;
            runner.on_loop([&] {
                peak = std::max(peak, session->queued_bytes());
                skipped = session->dropped_messages();
                open = runner.state.has_client(session);
            });
            return !open;
        },
        20s);

    const std::size_t reply = layout.size() + 64;  // the file's text in a "global_layout_data"
    EXPECT_GT(peak, limits.max_queued_bytes) << "the replies did pile up to the budget";
    EXPECT_LE(peak, limits.max_queued_bytes + reply) << "but no further";
    EXPECT_EQ(skipped, 0u) << "no reply is ever skipped";
    EXPECT_TRUE(closed) << "a client whose socket takes nothing is closed in the end";
    bystander.send_json({{"command", "load_global_layout"}});
    EXPECT_TRUE(bystander.wait_for(
        [](const Json& m) { return m.value("type", "") == "global_layout_data"; }, 10s));
}

}  // namespace
}  // namespace panelora::service
