#include "core/runtime/worker_pool.hpp"

#include <algorithm>
#include <exception>

#include "core/runtime/logger.hpp"

namespace panelora::core {

namespace {

// A task's failure ends that task only; the thread goes on with the next one.
void run_guarded(PoolTask& task, std::stop_token stop) {
    try {
        task.run(std::move(stop));
    } catch (const std::exception& error) {
        log("[Workers] A task failed: ", error.what());
    } catch (...) {
        log("[Workers] A task failed: unknown failure");
    }
}

}  // namespace

WorkerPool::WorkerPool(WorkerPoolOptions options) : _options(options) {
    const std::size_t count = std::max<std::size_t>(_options.threads, 1);
    _threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        _threads.emplace_back([this] { _work_loop(); });
    }
}

WorkerPool::~WorkerPool() {
    stop(Clock::duration::zero());
}

bool WorkerPool::submit(std::unique_ptr<PoolTask> task) {
    return _enqueue(std::nullopt, std::move(task));
}

bool WorkerPool::submit_after(Clock::duration delay, std::unique_ptr<PoolTask> task) {
    return _enqueue(Clock::now() + delay, std::move(task));
}

bool WorkerPool::_enqueue(std::optional<Clock::time_point> due, std::unique_ptr<PoolTask> task) {
    if (!task) {
        return false;
    }
    {
        const std::lock_guard lock(_mutex);
        if (!_accepting || _queue.size() + _delayed.size() >= _options.queue_limit) {
            return false;
        }
        if (due) {
            _delayed.emplace(*due, std::move(task));
        } else {
            _queue.push_back(std::move(task));
        }
    }
    // A delayed task may be due before the moment the idle threads wait for; one of them looks.
    _wake.notify_one();
    return true;
}

void WorkerPool::_promote_due_locked(Clock::time_point now) {
    while (!_delayed.empty() && _delayed.begin()->first <= now) {
        _queue.push_back(std::move(_delayed.begin()->second));
        _delayed.erase(_delayed.begin());
    }
}

void WorkerPool::_work_loop() {
    std::unique_lock lock(_mutex);
    for (;;) {
        _promote_due_locked(Clock::now());
        if (!_queue.empty()) {
            std::unique_ptr<PoolTask> task = std::move(_queue.front());
            _queue.pop_front();
            ++_running;
            lock.unlock();
            run_guarded(*task, _stop.get_token());
            task.reset();  // whatever it holds goes before it counts as finished
            lock.lock();
            --_running;
            if (_running == 0 && _queue.empty()) {
                _idle.notify_all();
            }
            continue;
        }
        if (_exiting) {
            return;
        }
        if (_delayed.empty()) {
            _wake.wait(lock);
        } else {
            // A copy: wait_until reads its deadline again after waking, and by then stop() may
            // have taken the node that held it.
            const Clock::time_point next_due = _delayed.begin()->first;
            _wake.wait_until(lock, next_due);
        }
    }
}

void WorkerPool::stop(Clock::duration grace) {
    const Clock::time_point deadline = Clock::now() + grace;
    std::multimap<Clock::time_point, std::unique_ptr<PoolTask>> delayed;
    std::deque<std::unique_ptr<PoolTask>> unstarted;
    {
        std::unique_lock lock(_mutex);
        if (!_accepting) {
            return;
        }
        _accepting = false;
        delayed.swap(_delayed);
        _idle.wait_until(lock, deadline, [this] { return _queue.empty() && _running == 0; });
        unstarted.swap(_queue);
        _exiting = true;
    }
    _wake.notify_all();
    _stop.request_stop();
    for (auto& [due, task] : delayed) {
        task->drop();
    }
    for (auto& task : unstarted) {
        task->drop();
    }
    delayed.clear();
    unstarted.clear();
    for (std::jthread& thread : _threads) {
        thread.join();
    }
}

struct TaskGroup::State {
    std::mutex mutex;
    std::condition_variable settled;  // a task of the group returned
    std::map<std::uint64_t, std::unique_ptr<PoolTask>> waiting;
    std::uint64_t next_ticket = 0;
    std::size_t running = 0;
    bool closed = false;
    std::stop_source stop;

    // The task behind a ticket, unless close() dropped it already; counted as running when it is
    // about to run.
    std::unique_ptr<PoolTask> take(std::uint64_t ticket, bool to_run) {
        const std::lock_guard lock(mutex);
        const auto found = waiting.find(ticket);
        if (found == waiting.end()) {
            return nullptr;
        }
        std::unique_ptr<PoolTask> task = std::move(found->second);
        waiting.erase(found);
        if (to_run) {
            ++running;
        }
        return task;
    }

    // The pool runs one ticket: the task behind it unless close() dropped it already.
    void run(std::uint64_t ticket) {
        std::unique_ptr<PoolTask> task = take(ticket, true);
        if (!task) {
            return;
        }
        // Counted as running until the task and what it holds are gone, also when it throws:
        // close() promises its owner that nothing of the group touches it afterwards.
        struct Finish {
            State& state;
            std::unique_ptr<PoolTask>& task;
            ~Finish() {
                task.reset();
                const std::lock_guard lock(state.mutex);
                --state.running;
                state.settled.notify_all();
            }
        } finish{*this, task};
        task->run(stop.get_token());
    }

    // The pool dropped a ticket at its stop.
    void drop(std::uint64_t ticket) noexcept {
        if (const std::unique_ptr<PoolTask> task = take(ticket, false)) {
            task->drop();
        }
    }
};

TaskGroup::TaskGroup(WorkerPool& pool)
    : _pool(pool),
      _state(std::make_shared<State>()),
      _pool_stopping(pool.stop_token(), RequestStop{_state->stop}) {}

TaskGroup::~TaskGroup() {
    close();
}

std::stop_token TaskGroup::stop_token() const {
    return _state->stop.get_token();
}

bool TaskGroup::submit(std::unique_ptr<PoolTask> task) {
    return _submit(std::nullopt, std::move(task));
}

bool TaskGroup::submit_after(Clock::duration delay, std::unique_ptr<PoolTask> task) {
    return _submit(delay, std::move(task));
}

bool TaskGroup::_submit(std::optional<Clock::duration> delay, std::unique_ptr<PoolTask> task) {
    if (!task) {
        return false;
    }
    std::uint64_t ticket = 0;
    {
        const std::lock_guard lock(_state->mutex);
        if (_state->closed) {
            return false;
        }
        ticket = _state->next_ticket++;
        _state->waiting.emplace(ticket, std::move(task));
    }
    // The pool holds a ticket only, so close() can take the task back without searching the
    // pool's queue, and a ticket that outlives the group finds nothing.
    auto ticket_task = make_pool_task([state = _state, ticket] { state->run(ticket); },
                                      [state = _state, ticket] { state->drop(ticket); });
    const bool accepted = delay ? _pool.submit_after(*delay, std::move(ticket_task))
                                : _pool.submit(std::move(ticket_task));
    if (accepted) {
        return true;
    }
    std::unique_ptr<PoolTask> refused;
    {
        const std::lock_guard lock(_state->mutex);
        const auto found = _state->waiting.find(ticket);
        if (found == _state->waiting.end()) {
            // close() came in between and dropped it: that was its one answer.
            return true;
        }
        refused = std::move(found->second);
        _state->waiting.erase(found);
    }
    return false;
}

void TaskGroup::close() {
    std::map<std::uint64_t, std::unique_ptr<PoolTask>> dropped;
    {
        const std::lock_guard lock(_state->mutex);
        _state->closed = true;
        dropped.swap(_state->waiting);
    }
    _state->stop.request_stop();
    for (auto& [ticket, task] : dropped) {
        task->drop();
    }
    dropped.clear();
    std::unique_lock lock(_state->mutex);
    _state->settled.wait(lock, [this] { return _state->running == 0; });
}

}  // namespace panelora::core
