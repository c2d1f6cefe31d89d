/*
 * Carries actions and tray words from the threads that post them to the one that drains them,
 * under a single mutex. Both kinds of post meet in one push, which signals only when the queue
 * goes from empty to filled. The drain takes items singly, so the lock is free while an action
 * runs and that action may itself post.
 */
#include "ui/common/gui_queue.hpp"

#include <exception>
#include <utility>

#include "core/runtime/logger.hpp"

namespace panelora::ui {

void GuiQueue::post(Action action) {
    _push(std::move(action));
}

void GuiQueue::post(GuiWord word) {
    _push(word);
}

void GuiQueue::set_wake(std::function<void()> wake) {
    const std::lock_guard lock(_mutex);
    _wake = std::move(wake);
}

void GuiQueue::_push(Item item) {
    const std::lock_guard lock(_mutex);
    const bool was_empty = _items.empty();
    _items.push_back(std::move(item));
    // Three posts onto an empty queue signal once, at the first, so whoever is woken has to keep
    // taking items until none is left.
    if (was_empty && _wake) {
        _wake();
    }
}

std::optional<GuiQueue::Item> GuiQueue::try_pop() {
    const std::lock_guard lock(_mutex);
    if (_items.empty()) {
        return std::nullopt;
    }
    Item item = std::move(_items.front());
    _items.pop_front();
    return item;
}

bool GuiQueue::empty() const {
    const std::lock_guard lock(_mutex);
    return _items.empty();
}

std::size_t drain_gui_queue(GuiQueue& queue, const std::function<void(GuiWord)>& on_word) {
    std::size_t taken = 0;
    // An item posted by a running action is taken in this same call, and counted too.
    while (auto item = queue.try_pop()) {
        ++taken;
        try {
            if (auto* action = std::get_if<GuiQueue::Action>(&*item)) {
                if (*action) {
                    (*action)();
                }
            } else if (on_word) {
                on_word(std::get<GuiWord>(*item));
            }
        } catch (const std::exception& error) {
            core::log("Queue Error: ", error.what());
            break;
        } catch (...) {
            core::log("Queue Error: unknown failure");
            break;
        }
    }
    return taken;
}

}  // namespace panelora::ui
