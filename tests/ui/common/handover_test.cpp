/*
 * Runs work on a real pool and checks where its answer lands. The work runs on a pool thread, its
 * answer goes through the queue, and a timer on the UI thread drains that queue while the test
 * pumps events. The tests also cover a receiver that goes before its work ends, and closing while
 * work is running.
 */
#include "ui/common/handover.hpp"

#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "ui/desktop_fixture.hpp"

namespace panelora::test {
namespace {

// The hand-over over a real pool, its queue drained as the session drains it.
class HandoverTest : public testing::Test {
  protected:
    HandoverTest() {
        QObject::connect(&drain, &QTimer::timeout, [this] { ui::drain_gui_queue(queue, {}); });
        drain.start(5);
    }
    ~HandoverTest() override {
        // Closed while the pool still runs, since close() waits for the work under way; the pool
        // is stopped after that.
        handover.close();
        workers.stop(std::chrono::milliseconds(100));
    }

    core::WorkerPool workers{{.threads = 2, .queue_limit = 16}};
    ui::GuiQueue queue;
    QTimer drain;
    // Declared after the queue and the pool it is built from, so it is destroyed before them.
    ui::Handover handover{queue, workers};
};

TEST_F(HandoverTest, TheAnswerReachesTheUiThreadOnlyWhileItsReceiverExists) {
    const std::thread::id ui_thread = std::this_thread::get_id();
    QObject receiver;
    std::thread::id worked_on;
    std::optional<int> answer;
    std::thread::id answered_on;
    ASSERT_TRUE(handover.run(
        &receiver,
        [&] {
            worked_on = std::this_thread::get_id();
            return 42;
        },
        [&](int value) {
            answer = value;
            answered_on = std::this_thread::get_id();
        }));
    // Pumping lets the drain timer fire; `answer` is written and read on this thread, so it needs
    // no lock.
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 42);
    EXPECT_NE(worked_on, ui_thread);
    EXPECT_EQ(answered_on, ui_thread);

    // The window goes while its work runs: the work finishes, its answer goes nowhere.
    std::promise<void> release;
    std::atomic<bool> finished{false};
    bool answered = false;
    auto gone = std::make_unique<QObject>();
    // share() makes the move-only future copyable, and with it the lambda that captures it.
    ASSERT_TRUE(handover.run(
        gone.get(),
        [&, released = release.get_future().share()] {
            released.wait();
            finished = true;
        },
        [&] { answered = true; }, core::Lane::quick));
    gone.reset();
    release.set_value();
    ASSERT_TRUE(pump_until([&] { return finished.load(); }));
    // `finished` is set before the work returns, so an answer could still be on its way; 50 ms
    // leaves time for about ten drains at 5 ms.
    QTest::qWait(50);
    EXPECT_FALSE(answered);
}

TEST_F(HandoverTest, CloseWaitsForTheWorkUnderWayAndDropsTheRest) {
    QObject receiver;
    std::promise<void> started;
    std::atomic<bool> finished{false};
    std::atomic<int> later{0};
    ASSERT_TRUE(handover.run([&](const std::stop_token& stop) {
        started.set_value();
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        finished = true;
    }));
    // Makes sure the work is running, not just waiting in the pool, when close() is called.
    started.get_future().wait();
    for (int i = 0; i < 4; ++i) {
        handover.run([&] { ++later; });  // two threads: some of these wait
    }
    handover.close();
    EXPECT_TRUE(finished) << "close() asked the running work to stop and waited for it";
    bool posted_after = false;
    handover.post(QPointer<QObject>(&receiver), [&] { posted_after = true; });
    EXPECT_FALSE(handover.run([&] { ++later; }));
    QTest::qWait(50);
    EXPECT_FALSE(posted_after) << "nothing goes into the queue once closed";
}

}  // namespace
}  // namespace panelora::test
