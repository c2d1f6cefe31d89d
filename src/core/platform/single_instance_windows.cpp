#include <windows.h>

#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "core/platform/single_instance.hpp"
#include "core/platform/win_registry.hpp"

namespace panelora::core {

namespace {

// Owns one kernel handle and closes it when it goes.
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : _handle(handle) {}
    ~UniqueHandle() {
        if (_handle != nullptr) {
            ::CloseHandle(_handle);
        }
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    HANDLE get() const { return _handle; }
    void reset(HANDLE handle) {
        if (_handle != nullptr) {
            ::CloseHandle(_handle);
        }
        _handle = handle;
    }

  private:
    HANDLE _handle = nullptr;
};

}  // namespace

struct SingleInstanceGuard::Lock {
    UniqueHandle mutex;
    std::wstring show_event_name;
    std::mutex guard;  // guards `show` and the start of the thread
    std::function<void()> show;
    UniqueHandle show_event;
    // Set when the guard goes, to end the wait.
    UniqueHandle stop_event;
    // Last: stopped and joined before the handles above close.
    std::jthread thread;

    void serve(const std::stop_token& stop);
};

void SingleInstanceGuard::Lock::serve(const std::stop_token& stop) {
    const HANDLE events[2] = {stop_event.get(), show_event.get()};
    while (!stop.stop_requested()) {
        const DWORD woken = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (woken != WAIT_OBJECT_0 + 1) {
            return;  // stopped, or the wait itself failed
        }
        std::function<void()> shown;
        {
            const std::lock_guard lock(guard);
            shown = show;
        }
        try {
            if (shown) {
                shown();
            }
        } catch (...) {
            // The window could not be asked; the next request tries again.
        }
    }
}

SingleInstanceGuard::SingleInstanceGuard(std::uint16_t /*port*/, std::string_view mutex_name,
                                         std::string_view show_event_name)
    : _lock(std::make_unique<Lock>()) {
    _lock->show_event_name = win::widen(show_event_name);
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, win::widen(mutex_name).c_str());
    // Read at once: the next call may change it.
    const DWORD error = ::GetLastError();
    if (mutex == nullptr) {
        // Denied: another user's copy made the mutex with rights that keep this user out, so it
        // exists all the same. Any other failure: better to start than to refuse.
        _acquired = error != ERROR_ACCESS_DENIED;
        return;
    }
    _lock->mutex.reset(mutex);
    _acquired = error != ERROR_ALREADY_EXISTS;
}

SingleInstanceGuard::~SingleInstanceGuard() {
    if (_lock->thread.joinable()) {
        _lock->thread.request_stop();
        ::SetEvent(_lock->stop_event.get());
    }
}

void SingleInstanceGuard::on_show_request(std::function<void()> show) {
    if (!_acquired) {
        return;
    }
    const std::lock_guard lock(_lock->guard);
    _lock->show = std::move(show);
    if (!_lock->show || _lock->thread.joinable()) {
        return;
    }
    // The event exists only while a window can be shown: a copy without one (headless) leaves
    // the asking copy's request undelivered, and it says so.
    _lock->show_event.reset(
        ::CreateEventW(nullptr, /*bManualReset=*/FALSE, FALSE, _lock->show_event_name.c_str()));
    _lock->stop_event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (_lock->show_event.get() == nullptr || _lock->stop_event.get() == nullptr) {
        return;
    }
    Lock& state = *_lock;
    _lock->thread = std::jthread([&state](const std::stop_token& stop) { state.serve(stop); });
}

bool SingleInstanceGuard::ask_first_copy_to_show() const {
    if (_acquired) {
        return false;
    }
    const UniqueHandle event(
        ::OpenEventW(EVENT_MODIFY_STATE, FALSE, _lock->show_event_name.c_str()));
    return event.get() != nullptr && ::SetEvent(event.get()) != 0;
}

}  // namespace panelora::core
