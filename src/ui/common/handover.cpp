/*
 * Guards the way to the queue with a lock shared by posting and closing, so no post reaches the
 * queue once close() has cleared the pointer.
 */
#include "ui/common/handover.hpp"

namespace panelora::ui {

Handover::Handover(GuiQueue& queue, core::WorkerPool& workers)
    : _door(std::make_shared<Door>()), _tasks(workers) {
    _door->queue = &queue;
}

Handover::~Handover() {
    close();
}

void Handover::close() {
    {
        const std::lock_guard lock(_door->mutex);
        _door->queue = nullptr;
    }
    // Waits outside the door's lock: work still running may call post(), which needs that lock,
    // and holding it here would deadlock.
    _tasks.close();
}

void Handover::post(const QPointer<QObject>& receiver, std::function<void()> action) {
    const std::lock_guard lock(_door->mutex);
    if (_door->queue == nullptr) {
        return;
    }
    _door->queue->post([receiver, action = std::move(action)] {
        // Checked when the action is run, not when it is posted, since the receiver may go in
        // between.
        if (receiver) {
            action();
        }
    });
}

}  // namespace panelora::ui
