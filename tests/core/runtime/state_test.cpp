/*
 * Checks the state that several threads share: clients, the windows they watch, and records that
 * are replaced as a whole. A window is requested while a connection subscribes to it or a desktop
 * viewer holds it, and REQUESTED_WINDOWS() reflects both. Dropping a client takes separate calls
 * for the client list, its windows and its UDP address. The last two tests run readers and writers
 * at the same time and check the result once the threads are joined.
 */
#include "core/runtime/state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/fake_connection.hpp"

namespace panelora::core {
namespace {

using test::FakeConnection;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

TEST(StateTest, StartsWithItsInitialValues) {
    const State state;
    EXPECT_TRUE(state.SERVER_RUNNING);
    EXPECT_FALSE(state.DEBUG_MODE);
    EXPECT_EQ(state.LOOP(), std::nullopt);
    EXPECT_EQ(state.client_count(), 0u);
    // load() hands out a pointer to the record, so the values are compared through it.
    EXPECT_EQ(*state.LAST_PLUGIN_INFO.load(), Json({{"name", nullptr}, {"wpts", -1}}));
    EXPECT_EQ(*state.LAST_XPLANE_DATA.load(), Json::object());
    EXPECT_EQ(state.CURRENT_AIRCRAFT_DATA.get(), (AircraftRecord{"default", "Unknown"}));
    EXPECT_EQ(state.CACHED_XPLANE_PATH.get(), std::nullopt);
    EXPECT_EQ(state.sock.get(), nullptr);
}

TEST(StateTest, AWindowWithoutSubscribersIsNoLongerRequested) {
    State state;
    const auto tablet = std::make_shared<FakeConnection>();
    const auto phone = std::make_shared<FakeConnection>();
    state.subscribe_window(3, tablet);
    state.subscribe_window(3, phone);
    state.subscribe_window(5, tablet);
    EXPECT_THAT(state.REQUESTED_WINDOWS(), ElementsAre(3, 5));
    EXPECT_THAT(state.window_subscribers(3), UnorderedElementsAre(tablet, phone));

    // The result says whether other connections still watch the window: true while the phone is
    // left, false once the last one goes or when the window is unknown.
    EXPECT_TRUE(state.unsubscribe_window(3, tablet)) << "the phone still watches window 3";
    EXPECT_THAT(state.REQUESTED_WINDOWS(), ElementsAre(3, 5));
    EXPECT_FALSE(state.unsubscribe_window(3, phone));
    EXPECT_THAT(state.REQUESTED_WINDOWS(), ElementsAre(5));
    EXPECT_THAT(state.window_subscribers(3), IsEmpty());
    EXPECT_FALSE(state.unsubscribe_window(42, phone)) << "unknown windows are harmless";
}

TEST(StateTest, ADesktopHoldKeepsAWindowRequestedUntilNeitherViewersNorAppsWantIt) {
    State state;
    const auto tablet = std::make_shared<FakeConnection>();
    state.hold_window(2);
    state.hold_window(2);  // a second viewer of the same window
    state.subscribe_window(2, tablet);
    // Only subscribers count for this result. It is false although two holds remain, so it does
    // not mean that the window is no longer requested.
    EXPECT_FALSE(state.unsubscribe_window(2, tablet));
    EXPECT_THAT(state.REQUESTED_WINDOWS(), ElementsAre(2)) << "the viewers still show it";
    // Holds are counted: two were taken, so the first release leaves one and returns true, and the
    // second leaves none and returns false.
    EXPECT_TRUE(state.release_window(2));
    EXPECT_FALSE(state.release_window(2));
    EXPECT_THAT(state.REQUESTED_WINDOWS(), IsEmpty());

    // A viewer closing while an app streams the window leaves it requested for the app.
    state.hold_window(4);
    state.subscribe_window(4, tablet);
    // Unlike unsubscribe_window(), this result covers both kinds of interest: the last hold is
    // gone, yet it is true because the tablet still subscribes.
    EXPECT_TRUE(state.release_window(4));
    EXPECT_THAT(state.REQUESTED_WINDOWS(), ElementsAre(4));
    EXPECT_THAT(state.unsubscribe_everywhere(tablet), ElementsAre(4));
    EXPECT_THAT(state.REQUESTED_WINDOWS(), IsEmpty());
    EXPECT_FALSE(state.release_window(7)) << "a window never held is harmless";
}

TEST(StateTest, DroppingAClientReleasesOnlyTheWindowsItAloneWatched) {
    State state;
    const auto dropped = std::make_shared<FakeConnection>();
    const auto other = std::make_shared<FakeConnection>();
    state.add_client(dropped);
    state.add_client(other);
    state.subscribe_window(1, dropped);
    state.subscribe_window(2, dropped);
    state.subscribe_window(2, other);
    state.set_udp_texture_client(dropped, {"192.0.2.7", 49007});

    EXPECT_TRUE(state.remove_client(dropped));
    EXPECT_FALSE(state.remove_client(dropped));
    // remove_client() has left the subscriptions alone, so window 1 is still there to be given up.
    // Window 2 is missing from the result because the other client watches it.
    EXPECT_THAT(state.unsubscribe_everywhere(dropped), ElementsAre(1));
    // True shows that the address was still stored after the two calls before; each part needs its
    // own removal.
    EXPECT_TRUE(state.remove_udp_texture_client(dropped));
    EXPECT_THAT(state.REQUESTED_WINDOWS(), ElementsAre(2));
    EXPECT_THAT(state.CONNECTED_CLIENTS(), ElementsAre(other));
    EXPECT_EQ(state.udp_texture_client(dropped), std::nullopt);
}

TEST(StateTest, ReadersSeeWholeRecordsWhileAnotherThreadReplacesThem) {
    State state;
    std::atomic<bool> torn{false};
    {
        // Each record holds the same number twice, so a reader that finds a = 5 beside b = 6 has
        // seen a mix of two. Leaving the block requests the stop and joins the writer, which would
        // loop on otherwise.
        std::jthread writer([&](std::stop_token stop) {
            for (int i = 0; !stop.stop_requested(); ++i) {
                state.LAST_XPLANE_DATA.store(Json{{"a", i}, {"b", i}});
            }
        });
        for (int i = 0; i < 20000; ++i) {
            // Both fields are read from this one loaded record; a second load could return a newer
            // one and differ without any tearing. The initial record is an empty object, on which
            // at() would throw, hence the check for empty().
            const auto record = state.LAST_XPLANE_DATA.load();
            if (!record->empty() && record->at("a") != record->at("b")) {
                torn = true;
            }
        }
    }
    EXPECT_FALSE(torn);
}

TEST(StateTest, ClientsCanComeAndGoFromSeveralThreads) {
    State state;
    std::vector<ConnectionPtr> connections;
    // All connections exist before the threads start, so the vector is only read while they run.
    for (int i = 0; i < 400; ++i) {
        connections.push_back(std::make_shared<FakeConnection>());
    }
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                // Steps of 4 from t give each thread its own connections: thread 1 takes 1, 5, 9
                // and so on. The threads contend for the state, not for a connection.
                for (int i = t; i < 400; i += 4) {
                    state.add_client(connections[static_cast<std::size_t>(i)]);
                    state.subscribe_window(i % 3, connections[static_cast<std::size_t>(i)]);
                    (void)state.CONNECTED_CLIENTS();
                    if (i % 2 == 0) {
                        state.remove_client(connections[static_cast<std::size_t>(i)]);
                        state.unsubscribe_everywhere(connections[static_cast<std::size_t>(i)]);
                    }
                }
            });
        }
    }
    // Connections with an even index were removed again, which leaves the 200 odd ones. Each of
    // those watches the one window i % 3, so the subscribers are 67 + 67 + 66 = 200.
    EXPECT_EQ(state.client_count(), 200u);
    EXPECT_EQ(state.window_subscribers(0).size() + state.window_subscribers(1).size() +
                  state.window_subscribers(2).size(),
              200u);
}

}  // namespace
}  // namespace panelora::core
