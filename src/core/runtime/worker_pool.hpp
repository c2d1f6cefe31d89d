#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace panelora::core {

// One piece of blocking work. run() does it; drop() is its way out when it will never run (its
// pool or group stopped first), so that whoever waits for its result still hears back. Exactly
// one of the two is called for a task that was accepted.
class PoolTask {
  public:
    virtual ~PoolTask() = default;
    // `stop` is requested when the task should end early: its pool stops past the grace period,
    // or its group closes.
    virtual void run(std::stop_token stop) = 0;
    virtual void drop() noexcept = 0;
};

// The drop of a task nobody waits for.
struct NoDrop {
    void operator()() const noexcept {}
};

namespace detail {

template <typename Work, typename Drop>
class CallablePoolTask final : public PoolTask {
  public:
    CallablePoolTask(Work work, Drop on_drop)
        : _work(std::move(work)), _on_drop(std::move(on_drop)) {}

    void run(std::stop_token stop) override {
        if constexpr (std::is_invocable_v<Work&, std::stop_token>) {
            _work(std::move(stop));
        } else {
            _work();
        }
    }
    void drop() noexcept override {
        try {
            _on_drop();
        } catch (...) {
            // A drop is the end of the line; there is nobody left to tell.
        }
    }

  private:
    Work _work;
    Drop _on_drop;
};

}  // namespace detail

// A task from callables: `work` takes a std::stop_token or nothing, `on_drop` takes nothing. Both
// may be move-only.
template <typename Work, typename Drop = NoDrop>
std::unique_ptr<PoolTask> make_pool_task(Work&& work, Drop&& on_drop = {}) {
    return std::make_unique<detail::CallablePoolTask<std::decay_t<Work>, std::decay_t<Drop>>>(
        std::forward<Work>(work), std::forward<Drop>(on_drop));
}

// Which of the pool's queues a task joins. The quick lane is for short work that must not wait
// behind long work (a status look once a second, a menu's look-ups): threads of its own serve it
// and nothing else, and it has a queue limit of its own, so that no amount of installs, scans or
// downloads delays or refuses it. Long work posted there would take that away; it never belongs
// there.
enum class Lane { general, quick };

// post(), post_after() and their quick-lane twins: submit() and submit_after() of `Owner` for
// plain callables.
template <typename Owner>
class PostsCallables {
  public:
    template <typename Work, typename Drop = NoDrop>
    bool post(Work&& work, Drop&& on_drop = {}) {
        return static_cast<Owner&>(*this).submit(
            make_pool_task(std::forward<Work>(work), std::forward<Drop>(on_drop)), Lane::general);
    }
    template <typename Work, typename Drop = NoDrop>
    bool post_after(std::chrono::steady_clock::duration delay, Work&& work, Drop&& on_drop = {}) {
        return static_cast<Owner&>(*this).submit_after(
            delay, make_pool_task(std::forward<Work>(work), std::forward<Drop>(on_drop)),
            Lane::general);
    }
    template <typename Work, typename Drop = NoDrop>
    bool post_quick(Work&& work, Drop&& on_drop = {}) {
        return static_cast<Owner&>(*this).submit(
            make_pool_task(std::forward<Work>(work), std::forward<Drop>(on_drop)), Lane::quick);
    }
    template <typename Work, typename Drop = NoDrop>
    bool post_quick_after(std::chrono::steady_clock::duration delay, Work&& work,
                          Drop&& on_drop = {}) {
        return static_cast<Owner&>(*this).submit_after(
            delay, make_pool_task(std::forward<Work>(work), std::forward<Drop>(on_drop)),
            Lane::quick);
    }
};

struct WorkerPoolOptions {
    std::size_t threads = 4;
    // Tasks waiting for a thread, delayed ones included; posting beyond it is refused.
    std::size_t queue_limit = 256;
    // The quick lane: threads that take its tasks only (the general threads take them too when
    // they have nothing else), and its own limit of waiting tasks.
    std::size_t quick_threads = 1;
    std::size_t quick_queue_limit = 64;
};

// The one pool of threads for the program's blocking work (downloads, installs, repository sync,
// usage events, exports). A fixed number of threads take tasks in the order posted; the queue is
// bounded, and a post to a full or stopping pool is refused (the caller says so in its log). Short
// periodic work has a lane of its own (Lane::quick) that long work cannot fill.
//
// Threads: post() and post_after() may be called from any thread, the pool's own included.
// stop() and the destructor belong to the owner (the thread that created the pool) and are never
// called from one of the pool's threads. `_mutex` guards the queues and the counters; a task is
// owned by the queue until a thread takes it, then by that thread until it returns, and a task
// dropped at stop() by the thread calling stop().
class WorkerPool : public PostsCallables<WorkerPool> {
  public:
    using Clock = std::chrono::steady_clock;

    explicit WorkerPool(WorkerPoolOptions options = {});
    // stop() without a grace period, unless the owner stopped the pool already.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False when refused: `task` is then destroyed without run() or drop() being called.
    bool submit(std::unique_ptr<PoolTask> task, Lane lane = Lane::general);
    // Runs `task` once `delay` has passed: a deadline checked by the pool's threads, without a
    // thread of its own. It counts against its lane's queue limit while it waits.
    bool submit_after(Clock::duration delay, std::unique_ptr<PoolTask> task,
                      Lane lane = Lane::general);

    // Refuses new work, and delayed tasks no longer come due; lets queued and running tasks go on
    // for at most `grace`; then drops what has not started (the delayed tasks too), requests
    // stop_token() and joins every thread, which waits for the running tasks to return. A second
    // call does nothing.
    void stop(Clock::duration grace);

    // Requested by stop() once the grace period is over; handed to every task.
    std::stop_token stop_token() const { return _stop.get_token(); }
    // The general threads; the quick lane's come on top.
    std::size_t thread_count() const { return _general_threads; }

  private:
    struct Queue {
        std::deque<std::unique_ptr<PoolTask>> ready;
        std::multimap<Clock::time_point, std::unique_ptr<PoolTask>> delayed;
        std::size_t limit = 0;
        std::size_t size() const { return ready.size() + delayed.size(); }
    };

    bool _enqueue(std::optional<Clock::time_point> due, std::unique_ptr<PoolTask> task, Lane lane);
    void _work_loop(bool quick_only);
    // The next task a thread of that kind takes, if one is ready. Caller holds _mutex.
    std::unique_ptr<PoolTask> _take_locked(bool quick_only);
    // Moves the delayed tasks whose time has come to their queues. Caller holds _mutex.
    void _promote_due_locked(Clock::time_point now);
    // The earliest deadline of a delayed task a thread of that kind may take.
    std::optional<Clock::time_point> _next_due_locked(bool quick_only) const;
    bool _all_ready_empty_locked() const { return _general.ready.empty() && _quick.ready.empty(); }

    const WorkerPoolOptions _options;
    std::size_t _general_threads = 0;
    std::stop_source _stop;

    std::mutex _mutex;
    std::condition_variable _wake;  // a worker has something to do, or must end
    std::condition_variable _idle;  // the queues are empty and no task runs
    Queue _general;
    Queue _quick;
    std::size_t _running = 0;
    bool _accepting = true;
    bool _exiting = false;

    // Last, so that the threads start once everything above exists.
    std::vector<std::jthread> _threads;
};

// The tasks one owner puts on a pool, so that the owner can end them before what they point into
// goes away: close() drops those that have not started (their drop runs there and then), requests
// their stop token and waits for the running ones. The pool's own stop reaches them as well.
//
// Threads: post() may be called from any thread; close() and the destructor from the owner,
// never from one of the group's own tasks. The group's bookkeeping is shared with the pool's
// threads and guarded by its own mutex.
class TaskGroup : public PostsCallables<TaskGroup> {
  public:
    using Clock = WorkerPool::Clock;

    explicit TaskGroup(WorkerPool& pool);
    // close().
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // As WorkerPool's; also refused once the group is closed.
    bool submit(std::unique_ptr<PoolTask> task, Lane lane = Lane::general);
    bool submit_after(Clock::duration delay, std::unique_ptr<PoolTask> task,
                      Lane lane = Lane::general);

    // Refuses new tasks, drops the waiting ones, requests stop_token() and waits until none of
    // the group's tasks runs. A second call only waits.
    void close();

    // Requested by close() and by the pool's stop; handed to the group's tasks. Blocking work of
    // the owner that does not run as a task (an HTTP client it keeps) may use it as well.
    std::stop_token stop_token() const;
    WorkerPool& pool() const { return _pool; }

  private:
    struct State;
    struct RequestStop {
        std::stop_source source;
        void operator()() noexcept { source.request_stop(); }
    };

    bool _submit(std::optional<Clock::duration> delay, std::unique_ptr<PoolTask> task, Lane lane);

    WorkerPool& _pool;
    std::shared_ptr<State> _state;
    std::stop_callback<RequestStop> _pool_stopping;
};

}  // namespace panelora::core
