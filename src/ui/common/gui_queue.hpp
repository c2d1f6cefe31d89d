#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace panelora::ui {

// The two words the tray icon posts instead of an action.
enum class GuiWord { restore, quit };

// The one channel into the UI thread: any thread posts, the UI thread alone takes (every 50 ms,
// and at once when an item arrives). Unbounded and first-in-first-out. An item is an action to
// call or one of the tray's words. Windows reach it through the hand-over (handover.hpp), which
// drops what arrives for a window that has gone.
class GuiQueue {
  public:
    using Action = std::function<void()>;
    using Item = std::variant<Action, GuiWord>;

    void post(Action action);
    void post(GuiWord word);
    // Called (any thread, under the queue's lock, so it must only signal) when an item arrives
    // while the queue was empty: the UI thread takes it then rather than at its next tick.
    // Empty: nothing is woken.
    void set_wake(std::function<void()> wake);
    std::optional<Item> try_pop();
    bool empty() const;

  private:
    void _push(Item item);

    mutable std::mutex _mutex;
    std::deque<Item> _items;
    std::function<void()> _wake;
};

// One tick of the queue's drain: takes items until it is empty, calls each action and hands the
// words to `on_word`. An action that throws logs "Queue Error: {e}" and ends the tick; what is
// left runs at the next one. Returns how many items were taken.
std::size_t drain_gui_queue(GuiQueue& queue, const std::function<void(GuiWord)>& on_word);

}  // namespace panelora::ui
