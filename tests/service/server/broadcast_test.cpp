/*
 * Checks broadcasting against fake connections registered in a State: all of them get one
 * identical JSON text, and a failed send decides whether a client stays registered.
 */
#include "service/server/broadcast.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_connection.hpp"
#include "support/log_capture.hpp"

namespace panelora::service {
namespace {

using test::FakeConnection;
using ::testing::ElementsAre;

TEST(BroadcastTest, EveryClientGetsTheSameWireText) {
    core::State state;
    const auto a = std::make_shared<FakeConnection>();
    const auto b = std::make_shared<FakeConnection>();
    state.add_client(a);
    state.add_client(b);

    broadcast_to_clients(state, Json{{"status", "connected"}, {"alt", 1.0}});
    // The text is compared exactly, including the blanks after colons and commas and 1.0 keeping
    // its decimal.
    EXPECT_THAT(a->texts, ElementsAre(R"({"status": "connected", "alt": 1.0})"));
    EXPECT_EQ(a->texts, b->texts);
}

TEST(BroadcastTest, ASlowClientStaysAndAClosedOneIsRemoved) {
    core::State state;
    const auto slow = std::make_shared<FakeConnection>();
    const auto gone = std::make_shared<FakeConnection>();
    const auto fine = std::make_shared<FakeConnection>();
    // A dropped message is no reason for removal; only the closed connection goes.
    slow->result = core::SendResult::dropped;
    gone->closed = true;
    for (const auto& client : {slow, gone, fine}) {
        state.add_client(client);
    }
    // Created after the clients are added, so the log holds just what the broadcast writes.
    test::CapturedLog log;

    broadcast_to_clients(state, Json{{"status", "waiting_for_sim"}});
    EXPECT_EQ(fine->texts.size(), 1u);
    EXPECT_TRUE(state.has_client(slow));
    EXPECT_FALSE(state.has_client(gone));
    EXPECT_THAT(log.lines(), ElementsAre("Client removed (broadcast failure)"));
}

}  // namespace
}  // namespace panelora::service
