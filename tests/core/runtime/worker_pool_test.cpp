/*
 * Pushes a worker pool, the task groups on top of it and the coroutine side that awaits pool work
 * to their limits: full queues, delays, stops with and without enough grace, and work that never
 * runs. The usual course is to hold the pool's threads in a task, post more work that must then
 * wait, and let go or stop. What ran, what was refused and what was dropped is then counted. The
 * held task has to be seen running before anything else is posted, or the queue's state would
 * depend on chance.
 */
#include "core/runtime/worker_pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <set>
#include <stdexcept>

#include "core/runtime/pool_await.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"

namespace panelora::core {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A one-time signal between a task and the test: holds the pool's threads in a task until the
// test lets them go, or tells the test that a task has started.
class Gate {
  public:
    // A promise hands out its future once, so a gate has one waiter and one call of wait(); a
    // second call throws std::future_error.
    void wait() { _open.get_future().wait(); }
    // The promise keeps its value, so opening before the waiter arrives loses nothing: wait() then
    // returns at once. Opening twice throws.
    void open() { _open.set_value(); }

  private:
    std::promise<void> _open;
};

// With the only thread held at the gate, the two queue places go to one plain and one delayed
// task, so the third post has nowhere to go.
TEST(WorkerPoolTest, AFullQueueRefusesAndEveryAcceptedTaskRuns) {
    WorkerPool pool({.threads = 1, .queue_limit = 2});
    Gate gate;
    std::atomic<bool> busy{false};
    ASSERT_TRUE(pool.post([&] {
        busy = true;
        gate.wait();
    }));
    // Until the held task has started it may still take one of the two places, and a post below
    // would then be refused by chance.
    ASSERT_TRUE(test::eventually([&] { return busy.load(); }));

    std::atomic<int> ran{0};
    EXPECT_TRUE(pool.post([&] { ++ran; }));
    EXPECT_TRUE(pool.post_after(10ms, [&] { ++ran; })) << "a delayed task takes a place too";
    bool dropped = false;
    EXPECT_FALSE(pool.post([&] { ++ran; }, [&] { dropped = true; })) << "the queue is full";
    EXPECT_FALSE(dropped) << "a refused task is simply not taken";

    gate.open();
    // Two runs mean that both accepted tasks have left the queue, so the next post must find a
    // place.
    EXPECT_TRUE(test::eventually([&] { return ran == 2; }));
    EXPECT_TRUE(pool.post([&] { ++ran; })) << "room again";
    EXPECT_TRUE(test::eventually([&] { return ran == 3; }));

    pool.stop(1s);
    EXPECT_FALSE(pool.post([&] { ++ran; })) << "a stopped pool takes nothing";
    EXPECT_EQ(ran, 3);
}

// Twenty tasks of about 1 ms on two threads need some 10 ms, far less than the 10 s grace, so
// every one must run. The limit of 64 keeps the posts themselves from being refused.
TEST(WorkerPoolTest, StopLetsQueuedWorkFinishWithinTheGrace) {
    WorkerPool pool({.threads = 2, .queue_limit = 64});
    std::atomic<int> ran{0};
    std::atomic<int> dropped{0};
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(pool.post(
            [&] {
                std::this_thread::sleep_for(1ms);
                ++ran;
            },
            [&] { ++dropped; }));
    }
    pool.stop(10s);
    EXPECT_EQ(ran, 20);
    EXPECT_EQ(dropped, 0);
}

// Two looping tasks occupy both threads and end only when their stop token asks, so the four tasks
// posted after them can do nothing but wait until the grace is over.
TEST(WorkerPoolTest, StopPastTheGraceDropsWhatWaitsStopsWhatRunsAndJoins) {
    WorkerPool pool({.threads = 2, .queue_limit = 16});
    std::atomic<int> running{0};
    std::atomic<int> finished_after_stop{0};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pool.post([&](std::stop_token stop) {
            ++running;
            while (!stop.stop_requested()) {
                std::this_thread::sleep_for(1ms);
            }
            std::this_thread::sleep_for(20ms);  // a task that takes a moment to wind down
            ++finished_after_stop;
        }));
    }
    // Both threads must be inside their loops first; a free one would run a task that is meant to
    // be dropped.
    ASSERT_TRUE(test::eventually([&] { return running == 2; }));

    std::atomic<int> queued_ran{0};
    std::set<int> dropped;
    // Guards the set, so that the test need not rely on which thread calls the drop callbacks.
    std::mutex dropped_mutex;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pool.post([&] { ++queued_ran; },
                              [&, i] {
                                  const std::lock_guard lock(dropped_mutex);
                                  dropped.insert(i);
                              }));
    }
    // An hour lies far beyond the test, so this task is still waiting for its time when the pool
    // stops. The 99 tells it from the queued tasks 0 to 2.
    ASSERT_TRUE(pool.post_after(
        1h, [&] { ++queued_ran; },
        [&] {
            const std::lock_guard lock(dropped_mutex);
            dropped.insert(99);
        }));

    // The loops do not end by themselves, so the 50 ms surely run out. The 20 ms of winding down
    // come after that, and a stop() that did not join would return with the count still below 2.
    pool.stop(50ms);
    EXPECT_EQ(finished_after_stop, 2) << "stop() returns only once every thread is joined";
    EXPECT_EQ(queued_ran, 0);
    EXPECT_EQ(dropped, (std::set<int>{0, 1, 2, 99})) << "each dropped task hears of it";
    EXPECT_TRUE(pool.stop_token().stop_requested());
}

// Each step posts its successor from inside a pool task, on a pool with one thread. The chain runs
// step(0) to step(3), and the last one fulfils the promise.
TEST(WorkerPoolTest, TasksPostFurtherTasksAndFailuresStayInTheirTask) {
    test::CapturedLog log;
    WorkerPool pool({.threads = 1, .queue_limit = 8});
    std::promise<int> chain_end;
    std::function<void(int)> step = [&](int n) {
        if (n == 3) {
            chain_end.set_value(n);
            return;
        }
        // n is copied because the caller's n is gone when the posted task runs; step goes by
        // reference and lives in the test's frame until the chain has ended.
        ASSERT_TRUE(pool.post([&step, n] { step(n + 1); }));
    };
    // Posted ahead of the chain on the same single thread: the chain can only finish if the
    // exception ended neither that thread nor the pool.
    ASSERT_TRUE(pool.post([] { throw std::runtime_error("disk on fire"); }));
    ASSERT_TRUE(pool.post([&] { step(0); }));
    auto end = chain_end.get_future();
    ASSERT_EQ(end.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(end.get(), 3);
    EXPECT_THAT(log.lines(), ElementsAre("[Workers] A task failed: disk on fire"));
}

TEST(WorkerPoolTest, ADelayedTaskRunsNoSoonerThanItsDelay) {
    WorkerPool pool({.threads = 1, .queue_limit = 8});
    // Read before posting, so the measured span includes the whole delay and a slow post can only
    // lengthen it.
    const auto posted = std::chrono::steady_clock::now();
    std::promise<std::chrono::steady_clock::time_point> ran;
    std::atomic<bool> quick{false};
    ASSERT_TRUE(pool.post_after(200ms, [&] { ran.set_value(std::chrono::steady_clock::now()); }));
    ASSERT_TRUE(pool.post([&] { quick = true; }));
    EXPECT_TRUE(test::eventually([&] { return quick.load(); })) << "the wait blocks no thread";
    auto when = ran.get_future();
    ASSERT_EQ(when.wait_for(5s), std::future_status::ready);
    EXPECT_GE(when.get() - posted, 200ms);
}

// Four slow jobs hold every general thread and more wait behind them, as installs, scans and
// downloads do: short work on the quick lane still runs at once, and the quick lane's thread never
// takes a slow job (the fifth slow job only starts once a general thread is free).
TEST(WorkerPoolTest, TheQuickLaneRunsWhileSlowJobsHoldEveryThread) {
    // Room for exactly eight slow jobs: four on the general threads and four in the queue. The
    // quick lane has one thread and two places of its own.
    WorkerPool pool({.threads = 4, .queue_limit = 4, .quick_threads = 1, .quick_queue_limit = 2});
    std::promise<void> release;
    // All eight jobs wait for one release, which takes a shared future; a Gate serves a single
    // waiter.
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    const auto slow_job = [&] {
        ++started;
        released.wait();
    };
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pool.post(slow_job));
    }
    // The first four must have left the queue before four more are posted, since the queue holds
    // only four.
    ASSERT_TRUE(test::eventually([&] { return started == 4; }));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pool.post(slow_job)) << "four run, four wait";
    }
    EXPECT_FALSE(pool.post([] {})) << "the general queue is full";

    std::promise<int> quick;
    ASSERT_TRUE(pool.post_quick([&] { quick.set_value(started.load()); }))
        << "a full general queue leaves the quick lane its room";
    auto seen = quick.get_future();
    ASSERT_EQ(seen.wait_for(5s), std::future_status::ready) << "quick work waits for no slow job";
    EXPECT_EQ(seen.get(), 4) << "no slow job ran on the quick lane's thread";

    std::promise<void> delayed;
    // Built on the pool and declared after it, so the group is destroyed while the pool and the
    // promise its task sets still exist.
    TaskGroup group(pool);
    ASSERT_TRUE(group.post_quick_after(10ms, [&] { delayed.set_value(); }));
    EXPECT_EQ(delayed.get_future().wait_for(5s), std::future_status::ready)
        << "a group's delayed quick task comes due beside the slow jobs too";

    // The slow jobs look at no stop token, so only this release ends them; stop() joins its
    // threads and would wait for them without end.
    release.set_value();
    EXPECT_TRUE(test::eventually([&] { return started == 8; }));
    pool.stop(1s);
}

TEST(TaskGroupTest, CloseDropsWaitingTasksStopsRunningOnesAndWaitsForThem) {
    WorkerPool pool({.threads = 1, .queue_limit = 16});
    // On the heap, so that the test can destroy the group while the pool lives on.
    auto group = std::make_unique<TaskGroup>(pool);
    std::atomic<bool> started{false};
    std::atomic<bool> stopped_cleanly{false};
    ASSERT_TRUE(group->post([&](std::stop_token stop) {
        started = true;
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(20ms);
        stopped_cleanly = true;
    }));
    ASSERT_TRUE(test::eventually([&] { return started.load(); }));
    std::atomic<int> ran{0};
    // A plain int will do: both drop callbacks are expected inside close(), on the test's own
    // thread.
    int dropped = 0;
    ASSERT_TRUE(group->post([&] { ++ran; }, [&] { ++dropped; }));
    ASSERT_TRUE(group->post_after(
        1h, [&] { ++ran; }, [&] { ++dropped; }));

    group->close();
    EXPECT_TRUE(stopped_cleanly) << "close() waits for the running task";
    EXPECT_EQ(dropped, 2) << "dropped by close() itself, before it returns";
    EXPECT_FALSE(group->post([&] { ++ran; }));
    group.reset();

    // The pool is untouched, and the group's tickets still queued in it find nothing to run.
    std::promise<void> after;
    // Posted last to the only thread, so once it has run, a leftover of the group that ran after
    // all would show in the count.
    ASSERT_TRUE(pool.post([&] { after.set_value(); }));
    ASSERT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(ran, 0);
}

// Nobody closes this group: its task loops on the token it was handed, and only the pool's stop
// can set that. The second task waits behind it on the one thread and must be dropped.
TEST(TaskGroupTest, ThePoolsStopReachesTheGroupsTasks) {
    WorkerPool pool({.threads = 1, .queue_limit = 16});
    TaskGroup group(pool);
    std::atomic<bool> started{false};
    std::atomic<bool> saw_stop{false};
    ASSERT_TRUE(group.post([&](std::stop_token stop) {
        started = true;
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(1ms);
        }
        saw_stop = true;
    }));
    bool dropped = false;
    ASSERT_TRUE(group.post([] {}, [&] { dropped = true; }));
    ASSERT_TRUE(test::eventually([&] { return started.load(); }));

    pool.stop(10ms);
    EXPECT_TRUE(saw_stop);
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(group.stop_token().stop_requested());
    EXPECT_FALSE(group.post([] {})) << "the pool refuses it";
}

// The awaiting side: a coroutine on a loop of its own, as the service runs them.
class RunOnPoolTest : public ::testing::Test {
  protected:
    // Runs the work on the pool from a coroutine and drives the loop on the calling thread until
    // that coroutine ends. A failure leaves the result empty and its text in failure_text. Both
    // ends set finished, so a coroutine that never resumed is noticed.
    template <typename Work>
    std::optional<int> await_on_loop(TaskGroup& group, Work work) {
        // The coroutine and its completion handler refer to these locals, so the loop has to run
        // to its end before this method returns.
        std::optional<int> result;
        bool finished = false;
        boost::asio::co_spawn(
            loop,
            [&]() -> boost::asio::awaitable<void> {
                result = co_await run_on_pool(group, "Test work", std::move(work));
                // Taken after the co_await, so it names the thread that resumed the coroutine and
                // not the one that did the work.
                resumed_on = std::this_thread::get_id();
                finished = true;
            },
            [&](std::exception_ptr error) {
                // The pointer is null after a normal end, where the coroutine has set finished
                // itself.
                if (error) {
                    try {
                        std::rethrow_exception(error);
                    } catch (const std::exception& failure) {
                        failure_text = failure.what();
                    }
                    finished = true;
                }
            });
        loop.run();  // returns once nothing is left, which includes the pending pool work
        // A loop that ran out of work stays stopped: without this, run() in the next call would
        // return at once and its coroutine would never start.
        loop.restart();
        EXPECT_TRUE(finished);
        return result;
    }

    test::CapturedLog log;
    boost::asio::io_context loop;
    // Declared after the loop and so destroyed before it, because pool work hands its results to
    // the loop.
    WorkerPool pool{{.threads = 2, .queue_limit = 8}};
    std::thread::id resumed_on;
    std::string failure_text;
};

TEST_F(RunOnPoolTest, TheCoroutineResumesOnItsLoopWithTheResult) {
    TaskGroup group(pool);
    std::thread::id worked_on;
    const auto result = await_on_loop(group, [&] {
        worked_on = std::this_thread::get_id();
        // For this long the loop has nothing else to do, so run() would return early and without a
        // result if pending pool work did not keep it going.
        std::this_thread::sleep_for(50ms);
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_NE(worked_on, std::this_thread::get_id()) << "the work ran on the pool";
    EXPECT_EQ(resumed_on, std::this_thread::get_id()) << "and the coroutine went on on its loop";

    const auto thrown = await_on_loop(group, []() -> int { throw std::runtime_error("no disk"); });
    EXPECT_EQ(thrown, std::nullopt);
    EXPECT_EQ(failure_text, "no disk") << "the work's failure reaches the coroutine";
}

// Work can fail to run in two ways: refused when it is posted, as with a closed group, or dropped
// from the queue by a stop. Both must resume the coroutine with an empty result, neither with an
// exception nor never.
TEST_F(RunOnPoolTest, WorkThatNeverRunsStillEndsTheAwait) {
    TaskGroup group(pool);
    group.close();
    EXPECT_EQ(await_on_loop(group, [] { return 1; }), std::nullopt) << "refused";
    EXPECT_THAT(log.lines(),
                ElementsAre(HasSubstr("[Workers] Test work did not run: the workers are busy")));

    // Dropped while waiting: the pool's one thread is busy until the pool stops.
    WorkerPool single({.threads = 1, .queue_limit = 8});
    TaskGroup waiting(single);
    // A promise, as everywhere in this file: std::latch's wait of the Windows build's C++ library
    // has been seen to miss its count-down under Wine.
    Gate busy;
    ASSERT_TRUE(single.post([&](std::stop_token stop) {
        busy.open();
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(1ms);
        }
    }));
    busy.wait();
    // Starts with a value, so an empty result at the end can only have come from the await.
    std::optional<int> result = 7;
    bool finished = false;
    boost::asio::co_spawn(
        loop,
        [&]() -> boost::asio::awaitable<void> {
            result = co_await run_on_pool(waiting, "Queued work", [] { return 2; });
            finished = true;
        },
        boost::asio::detached);
    loop.poll();  // up to the await: the work now waits behind the busy task
    EXPECT_FALSE(finished);
    // Without any grace the queued work is dropped, which lets the await end; run() then carries
    // out the resumption. No restart() is needed, as the pending await kept poll() from stopping
    // the loop.
    single.stop(0ms);
    loop.run();
    EXPECT_TRUE(finished);
    EXPECT_EQ(result, std::nullopt);
}

}  // namespace
}  // namespace panelora::core
