#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace panelora::core {

// Counts pieces of work that must not be cut off halfway (an add-on's files being written), so
// that the end of the program can let them finish first. Any thread may enter, leave and ask.
class BusyCounter {
  public:
    // Counts one piece of work for as long as it lives; a null counter counts nothing.
    class Scope {
      public:
        explicit Scope(BusyCounter* counter) : _counter(counter) {
            if (_counter != nullptr) {
                _counter->_enter();
            }
        }
        ~Scope() {
            if (_counter != nullptr) {
                _counter->_leave();
            }
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        BusyCounter* _counter;
    };

    bool busy() const {
        const std::lock_guard lock(_mutex);
        return _count > 0;
    }
    // Waits until nothing is counted or `limit` has passed; true when nothing is counted.
    bool wait_idle(std::chrono::steady_clock::duration limit) const {
        std::unique_lock lock(_mutex);
        return _idle.wait_for(lock, limit, [this] { return _count == 0; });
    }

  private:
    void _enter() {
        const std::lock_guard lock(_mutex);
        ++_count;
    }
    void _leave() {
        const std::lock_guard lock(_mutex);
        if (--_count == 0) {
            _idle.notify_all();
        }
    }

    mutable std::mutex _mutex;
    mutable std::condition_variable _idle;
    std::size_t _count = 0;
};

}  // namespace panelora::core
