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
    std::mutex control;  // one start or stop of the thread at a time
    std::mutex guard;    // guards `show`
    std::function<void()> show;
    UniqueHandle show_event;
    // Set to end the wait.
    UniqueHandle stop_event;
    // Last: stopped and joined before the handles above close.
    std::jthread thread;

    ~Lock() { stop_serving(); }
    void serve(const std::stop_token& stop);
    // Both with `control` held.
    void start_serving();
    void stop_serving();
};

void SingleInstanceGuard::Lock::serve(const std::stop_token& stop) {
    const HANDLE events[2] = {stop_event.get(), show_event.get()};
    while (!stop.stop_requested()) {
        const DWORD woken = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (woken != WAIT_OBJECT_0 + 1) {
            return;  // stopped, or the wait itself failed
        }
        // Called under the lock, so that a withdrawn function is never running after
        // on_show_request() returned.
        const std::lock_guard lock(guard);
        try {
            if (show) {
                show();
            }
        } catch (...) {
            // The window could not be asked; the next request tries again.
        }
    }
}

void SingleInstanceGuard::Lock::start_serving() {
    if (thread.joinable()) {
        return;
    }
    // The event exists only while a window can be shown: a copy without one (headless) leaves
    // the asking copy's request undelivered, and it says so.
    show_event.reset(
        ::CreateEventW(nullptr, /*bManualReset=*/FALSE, FALSE, show_event_name.c_str()));
    stop_event.reset(::CreateEventW(nullptr, /*bManualReset=*/TRUE, FALSE, nullptr));
    if (show_event.get() == nullptr || stop_event.get() == nullptr) {
        show_event.reset(nullptr);
        stop_event.reset(nullptr);
        return;
    }
    thread = std::jthread([this](const std::stop_token& stop) { serve(stop); });
}

void SingleInstanceGuard::Lock::stop_serving() {
    if (thread.joinable()) {
        thread.request_stop();
        ::SetEvent(stop_event.get());
        thread.join();
    }
    show_event.reset(nullptr);
    stop_event.reset(nullptr);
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

SingleInstanceGuard::~SingleInstanceGuard() = default;

void SingleInstanceGuard::on_show_request(std::function<void()> show) {
    if (!_acquired) {
        return;
    }
    const std::lock_guard control(_lock->control);
    const bool withdrawn = !show;
    {
        const std::lock_guard lock(_lock->guard);  // waits for a call in progress
        _lock->show = std::move(show);
    }
    if (withdrawn) {
        _lock->stop_serving();
    } else {
        _lock->start_serving();
    }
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
