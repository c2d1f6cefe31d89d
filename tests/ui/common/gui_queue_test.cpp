/*
 * Posts actions and words to the queue and drains it by hand on the test's own thread, without an
 * event loop. One test checks order and count, the other what a throwing action does to those
 * behind it.
 */
#include "ui/common/gui_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"

namespace panelora::ui {
namespace {

using testing::ElementsAre;

TEST(GuiQueueTest, ActionsAndWordsRunInTheOrderPostedFromAnyThread) {
    GuiQueue queue;
    std::vector<std::string> seen;
    std::thread worker([&] {
        queue.post([&] { seen.emplace_back("first"); });
        queue.post(GuiWord::restore);
        queue.post([&] { seen.emplace_back("second"); });
        queue.post(GuiWord::quit);
    });
    // Joined before the drain: all four entries are queued by then, and `seen` is touched by this
    // thread alone, so it needs no lock.
    worker.join();

    const auto taken = drain_gui_queue(queue, [&](GuiWord word) {
        seen.emplace_back(word == GuiWord::restore ? "restore" : "quit");
    });

    EXPECT_EQ(taken, 4U);
    EXPECT_THAT(seen, ElementsAre("first", "restore", "second", "quit"));
    EXPECT_TRUE(queue.empty());
}

TEST(GuiQueueTest, AFailingActionIsLoggedAndTheRestRunsAtTheNextTick) {
    test::CapturedLog log;
    GuiQueue queue;
    std::vector<int> ran;
    queue.post([&] { ran.push_back(1); });
    queue.post([] { throw std::runtime_error("boom"); });
    queue.post([&] { ran.push_back(3); });

    // This drain ends at the action that throws: it is logged and taken off the queue, while the
    // third waits for the next drain.
    drain_gui_queue(queue, {});
    EXPECT_THAT(ran, ElementsAre(1));
    EXPECT_TRUE(log.contains("Queue Error: boom"));
    EXPECT_FALSE(queue.empty());

    drain_gui_queue(queue, {});
    EXPECT_THAT(ran, ElementsAre(1, 3));
}

}  // namespace
}  // namespace panelora::ui
