#include "core/runtime/worker_pool.hpp"

#include <algorithm>
#include <exception>
#include <vector>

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
    _general.limit = _options.queue_limit;
    _quick.limit = _options.quick_queue_limit;
    _general_threads = std::max<std::size_t>(_options.threads, 1);
    _threads.reserve(_general_threads + _options.quick_threads);
    for (std::size_t i = 0; i < _general_threads; ++i) {
        _threads.emplace_back([this] { _work_loop(false); });
    }
    for (std::size_t i = 0; i < _options.quick_threads; ++i) {
        _threads.emplace_back([this] { _work_loop(true); });
    }
}

WorkerPool::~WorkerPool() {
    stop(Clock::duration::zero());
}

bool WorkerPool::submit(std::unique_ptr<PoolTask> task, Lane lane) {
    return _enqueue(std::nullopt, std::move(task), lane);
}

bool WorkerPool::submit_after(Clock::duration delay, std::unique_ptr<PoolTask> task, Lane lane) {
    return _enqueue(Clock::now() + delay, std::move(task), lane);
}

bool WorkerPool::_enqueue(std::optional<Clock::time_point> due, std::unique_ptr<PoolTask> task,
                          Lane lane) {
    if (!task) {
        return false;
    }
    {
        const std::lock_guard lock(_mutex);
        Queue& queue = lane == Lane::quick ? _quick : _general;
        if (!_accepting || queue.size() >= queue.limit) {
            return false;
        }
        if (due) {
            queue.delayed.emplace(*due, std::move(task));
        } else {
            queue.ready.push_back(std::move(task));
        }
    }
    // Every thread looks: which of them may take the task depends on its lane, and a delayed
    // task may be due before the moment the idle threads wait for.
    _wake.notify_all();
    return true;
}

void WorkerPool::_promote_due_locked(Clock::time_point now) {
    for (Queue* queue : {&_general, &_quick}) {
        while (!queue->delayed.empty() && queue->delayed.begin()->first <= now) {
            queue->ready.push_back(std::move(queue->delayed.begin()->second));
            queue->delayed.erase(queue->delayed.begin());
        }
    }
}

std::unique_ptr<PoolTask> WorkerPool::_take_locked(bool quick_only) {
    // A general thread takes quick work only when it has nothing else: the quick lane's own
    // threads are there for it, and long work must never be kept waiting for it either.
    Queue* queue = nullptr;
    if (!quick_only && !_general.ready.empty()) {
        queue = &_general;
    } else if (!_quick.ready.empty()) {
        queue = &_quick;
    } else {
        return nullptr;
    }
    std::unique_ptr<PoolTask> task = std::move(queue->ready.front());
    queue->ready.pop_front();
    return task;
}

std::optional<WorkerPool::Clock::time_point> WorkerPool::_next_due_locked(bool quick_only) const {
    std::optional<Clock::time_point> next;
    if (!_quick.delayed.empty()) {
        next = _quick.delayed.begin()->first;
    }
    if (!quick_only && !_general.delayed.empty()) {
        const Clock::time_point general = _general.delayed.begin()->first;
        next = next ? std::min(*next, general) : general;
    }
    return next;
}

void WorkerPool::_work_loop(bool quick_only) {
    std::unique_lock lock(_mutex);
    for (;;) {
        _promote_due_locked(Clock::now());
        if (std::unique_ptr<PoolTask> task = _take_locked(quick_only)) {
            ++_running;
            lock.unlock();
            run_guarded(*task, _stop.get_token());
            task.reset();  // whatever it holds goes before it counts as finished
            lock.lock();
            --_running;
            if (_running == 0 && _all_ready_empty_locked()) {
                _idle.notify_all();
            }
            continue;
        }
        if (_exiting) {
            return;
        }
        // A copy: wait_until reads its deadline again after waking, and by then stop() may have
        // taken the node that held it.
        if (const std::optional<Clock::time_point> next_due = _next_due_locked(quick_only)) {
            _wake.wait_until(lock, *next_due);
        } else {
            _wake.wait(lock);
        }
    }
}

void WorkerPool::stop(Clock::duration grace) {
    const Clock::time_point deadline = Clock::now() + grace;
    std::vector<std::unique_ptr<PoolTask>> dropped;
    {
        std::unique_lock lock(_mutex);
        if (!_accepting) {
            return;
        }
        _accepting = false;
        for (Queue* queue : {&_general, &_quick}) {
            for (auto& [due, task] : queue->delayed) {
                dropped.push_back(std::move(task));
            }
            queue->delayed.clear();
        }
        _idle.wait_until(lock, deadline,
                         [this] { return _all_ready_empty_locked() && _running == 0; });
        for (Queue* queue : {&_general, &_quick}) {
            for (auto& task : queue->ready) {
                dropped.push_back(std::move(task));
            }
            queue->ready.clear();
        }
        _exiting = true;
    }
    _wake.notify_all();
    _stop.request_stop();
    for (auto& task : dropped) {
        task->drop();
    }
    dropped.clear();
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

bool TaskGroup::submit(std::unique_ptr<PoolTask> task, Lane lane) {
    return _submit(std::nullopt, std::move(task), lane);
}

bool TaskGroup::submit_after(Clock::duration delay, std::unique_ptr<PoolTask> task, Lane lane) {
    return _submit(delay, std::move(task), lane);
}

bool TaskGroup::_submit(std::optional<Clock::duration> delay, std::unique_ptr<PoolTask> task,
                        Lane lane) {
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
    const bool accepted = delay ? _pool.submit_after(*delay, std::move(ticket_task), lane)
                                : _pool.submit(std::move(ticket_task), lane);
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
