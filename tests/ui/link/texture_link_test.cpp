/*
 * Checks that two LinkLease objects on one receiver pass its callbacks on correctly, whichever
 * lease ends first. Callbacks set before the leases write "original" entries to a shared list, and
 * each lease writes entries under its own label. One event before, between and after the two
 * resets then shows who holds the link at that moment.
 */
#include "ui/link/texture_link.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/state.hpp"
#include "streaming/receiver.hpp"

namespace panelora::ui {
namespace {

TEST(TextureLinkTest, LeasesGiveTheLinkBackWhateverOrderTheyEndIn) {
    for (const bool first_ends_first : {true, false}) {
        SCOPED_TRACE(first_ends_first ? "first ends first" : "second ends first");
        core::State state;
        streaming::PaneloraReceiver receiver(state);
        std::vector<std::string> seen;
        receiver.set_callback([&](const core::SharedBytes&, int id) {
            seen.push_back("original " + std::to_string(id));
        });
        receiver.set_on_gallery_start(
            [&](long long count) { seen.push_back("original GS " + std::to_string(count)); });
        // Swapping in an empty callback returns the current one, which goes straight back, so the
        // probe can call the holder without changing who it is.
        const auto deliver = [&](int id) {
            const auto callback = receiver.exchange_callback({});
            receiver.exchange_callback(callback);
            callback(core::share_bytes("x"), id);
            const auto gallery = receiver.exchange_on_gallery_start({});
            receiver.exchange_on_gallery_start(gallery);
            gallery(id);
        };

        auto first = std::make_unique<LinkLease>(
            receiver,
            [&](const core::SharedBytes&, int id) {
                seen.push_back("first " + std::to_string(id));
            },
            [&](long long count) { seen.push_back("first GS " + std::to_string(count)); });
        auto second = std::make_unique<LinkLease>(
            receiver,
            [&](const core::SharedBytes&, int id) {
                seen.push_back("second " + std::to_string(id));
            },
            [&](long long count) { seen.push_back("second GS " + std::to_string(count)); });
        deliver(1);
        // If first ends first, second's later reset must not bring first's callbacks back:
        // restoring simply what second had replaced would log event 3 as "first 3" instead of
        // "original 3".
        if (first_ends_first) {
            first.reset();
            deliver(2);  // the second window still holds the link
            second.reset();
        } else {
            second.reset();
            deliver(2);  // back with the first window
            first.reset();
        }
        deliver(3);
        const std::string holder = first_ends_first ? "second" : "first";
        EXPECT_EQ(seen,
                  (std::vector<std::string>{"second 1", "second GS 1", holder + " 2",
                                            holder + " GS 2", "original 3", "original GS 3"}));
    }
}

}  // namespace
}  // namespace panelora::ui
