#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "core/runtime/worker_pool.hpp"
#include "ui/common/gui_queue.hpp"

namespace panelora::ui {

// The one way back to the UI thread, on top of the gui_queue: work runs on the worker pool and
// its answer continues on the UI thread only while its receiver (the window that asked) still
// exists. A window closed meanwhile simply never hears back; nothing it owned is touched. Every
// window uses it; none keeps a queue, a gate or a timer of its own for the way back.
//
// The work itself must not reach into its receiver: it takes copies and shared state, and what it
// reaches beyond that (the service's port, the settings) outlives the handover, whose close()
// waits for the work still running.
//
// Threads: run() on the UI thread; post() from any thread, with a receiver guarded on the UI
// thread (a QPointer made there); close() by the owner, on the UI thread.
class Handover {
  public:
    Handover(GuiQueue& queue, core::WorkerPool& workers);
    // close().
    ~Handover();
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;

    // Drops the work not yet started, waits for what runs, and posts nothing more. Before the
    // queue and what the work reaches go away.
    void close();

    // Runs `action` on the UI thread, unless `receiver` is gone by then.
    void post(const QPointer<QObject>& receiver, std::function<void()> action);

    // `work` on the pool, then `then(result)` (or `then()` for work without a result) on the UI
    // thread while `receiver` exists. The quick lane is for short periodic looks only. False when
    // the pool took nothing (full or stopping): `then` never runs.
    template <typename Work, typename Then>
    bool run(QObject* receiver, Work&& work, Then&& then, core::Lane lane = core::Lane::general);
    // `work` on the pool, with no answer.
    template <typename Work>
    bool run(Work&& work, core::Lane lane = core::Lane::general);

    core::WorkerPool& workers() const { return _tasks.pool(); }

  private:
    struct Door {
        std::mutex mutex;
        GuiQueue* queue = nullptr;  // null once closed
    };
    template <typename Task>
    bool _submit(Task&& task, core::Lane lane);

    std::shared_ptr<Door> _door;
    // Last: closed first, while what the work reaches still exists.
    core::TaskGroup _tasks;
};

template <typename Task>
bool Handover::_submit(Task&& task, core::Lane lane) {
    return lane == core::Lane::quick ? _tasks.post_quick(std::forward<Task>(task))
                                     : _tasks.post(std::forward<Task>(task));
}

template <typename Work, typename Then>
bool Handover::run(QObject* receiver, Work&& work, Then&& then, core::Lane lane) {
    QPointer<QObject> guard(receiver);
    return _submit(
        [this, guard, work = std::forward<Work>(work),
         then = std::forward<Then>(then)](std::stop_token stop) mutable {
            // Work that can be cut short takes the stop token of the pool or of close().
            const auto call = [&] {
                if constexpr (std::is_invocable_v<decltype(work)&, std::stop_token>) {
                    return work(std::move(stop));
                } else {
                    return work();
                }
            };
            using Result = decltype(call());
            if constexpr (std::is_void_v<Result>) {
                call();
                post(guard, [then = std::move(then)]() mutable { then(); });
            } else {
                auto result = std::make_shared<Result>(call());
                post(guard, [then = std::move(then), result]() mutable { then(*result); });
            }
        },
        lane);
}

template <typename Work>
bool Handover::run(Work&& work, core::Lane lane) {
    return _submit(std::forward<Work>(work), lane);
}

}  // namespace panelora::ui
