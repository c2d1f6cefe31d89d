/*
 * Checks what is left in the shared State once clients are gone, by two routes: a sweep that looks
 * for registrations of connections missing from the client list, and the clean-up for one
 * connection that has just left. Each test fills a State through its own methods, runs one routine
 * and reads back the clients, window subscriptions, UDP texture targets or log lines. The
 * disconnect routine also takes a pointer to a texture receiver; a recording fake in the last test
 * tells whether the link was stopped or merely told of the changed subscriptions.
 */
#include "service/server/client_cleanup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_connection.hpp"
#include "support/log_capture.hpp"

namespace panelora::service {
namespace {

using test::FakeConnection;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records what the clean-up asks of the receiver instead of running a link. A test sets windows
// before the call and reads the stopped and synced flags after it.
class FakeReceiver : public StreamReceiverControl {
  public:
    bool is_running() const override { return running; }
    bool knows_windows() const override { return windows; }
    void stop() override {
        running = false;
        stopped = true;
    }
    void sync_subscriptions() override { synced = true; }
    bool running = true;
    bool windows = false;
    bool stopped = false;
    bool synced = false;
};

TEST(ClientCleanupTest, ZombieRegistrationsAreRemovedAndReported) {
    core::State state;
    const auto live = std::make_shared<FakeConnection>();
    // Not passed to add_client(), which is what makes its registrations zombies. The address is
    // given here because the log prints it.
    const auto zombie = std::make_shared<FakeConnection>("192.0.2.9");
    state.add_client(live);
    state.subscribe_window(1, zombie);
    state.subscribe_window(2, zombie);
    // Window 2 also has a live subscriber, so it must survive with just that one, while window 1
    // loses its sole subscriber and leaves the requested set.
    state.subscribe_window(2, live);
    state.set_udp_texture_client(zombie, {"192.0.2.9", 49007});
    test::CapturedLog log;

    cleanup_zombie_clients(state);
    EXPECT_THAT(state.REQUESTED_WINDOWS(), ElementsAre(2));
    EXPECT_THAT(state.window_subscribers(2), ElementsAre(live));
    EXPECT_THAT(log.lines(),
                ElementsAre("[Cleanup] Removed zombie UDP client 192.0.2.9:49007",
                            "[Cleanup] Removed zombie subscription: win_id=1",
                            "[Cleanup] Removed empty window subscription set: win_id=1",
                            "[Cleanup] Removed zombie subscription: win_id=2",
                            "[Cleanup] Total active clients: 1", "[Cleanup] Total UDP clients: 0",
                            "[Cleanup] Requested windows: {2}"));

    // The captured log accumulates, so a count still at seven shows that a sweep with nothing to
    // remove skips the totals as well.
    cleanup_zombie_clients(state);
    EXPECT_EQ(log.lines().size(), 7u) << "nothing removed, nothing reported";
}

TEST(ClientCleanupTest, DisconnectForgetsTheConnectionEverywhere) {
    core::State state;
    const auto leaving = std::make_shared<FakeConnection>();
    state.add_client(leaving);
    state.subscribe_window(4, leaving);
    state.set_udp_texture_client(leaving, {"192.0.2.4", 50000});
    test::CapturedLog log;

    // There is no receiver here, so the clean-up has to accept a null pointer and still empty the
    // State.
    disconnect_cleanup(state, leaving, nullptr);
    EXPECT_EQ(state.client_count(), 0u);
    EXPECT_THAT(state.REQUESTED_WINDOWS(), IsEmpty());
    EXPECT_EQ(state.udp_texture_client(leaving), std::nullopt);
    EXPECT_THAT(log.lines(), ElementsAre("Client disconnected, cleaning up...",
                                         "[UDP-Tex] Cleanup: removed 192.0.2.4:50000"));
}

TEST(ClientCleanupTest, TheTextureLinkStopsWhenNobodyWatchesAnyMore) {
    // Rows two and three differ in knows_windows alone. Nobody watches in either, but a link that
    // doesn't know the windows yet is kept and told of the change, while one that does is stopped.
    const struct {
        const char* name;
        bool other_client;
        bool other_window;
        bool knows_windows;
        bool stopped;
        bool synced;  // the plugin hears that window 1 is no longer wanted
    } cases[] = {
        {"last client gone", false, false, false, true, false},
        {"clients remain, none watching, windows known", true, false, true, true, false},
        {"clients remain, link still connecting", true, false, false, false, true},
        {"another client still watches", true, true, true, false, true},
    };
    for (const auto& c : cases) {
        core::State state;
        const auto leaving = std::make_shared<FakeConnection>();
        const auto staying = std::make_shared<FakeConnection>();
        state.add_client(leaving);
        state.subscribe_window(1, leaving);
        if (c.other_client) {
            state.add_client(staying);
        }
        if (c.other_window) {
            // Window 2 and not 1, so that window 1 still loses its last subscriber and there is a
            // change to pass on.
            state.subscribe_window(2, staying);
        }
        FakeReceiver receiver;
        receiver.windows = c.knows_windows;
        disconnect_cleanup(state, leaving, &receiver);
        EXPECT_EQ(receiver.stopped, c.stopped) << c.name;
        EXPECT_EQ(receiver.synced, c.synced) << c.name;
    }
}

}  // namespace
}  // namespace panelora::service
