#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace panelora::core {

// The lock that every copy of the server on this machine takes at start.
inline constexpr std::string_view SINGLE_INSTANCE_MUTEX = "Global\\PaneloraServer_Instance_Lock";
// Windows: the event through which a second copy asks the first to show its window. Local to the
// logon session: a copy of another user's session cannot raise this user's window.
inline constexpr std::string_view SINGLE_INSTANCE_SHOW_EVENT = "Local\\PaneloraServer_Show";

// Makes sure only one copy of the server runs on this machine, for as long as the guard lives
// (the life of the process), and lets a second copy ask the first to show its window.
//
// Windows: the named mutex `mutex_name`, created without taking it; it is in the global
// namespace, so the copies of every user logged on see it. The second copy's request is the
// auto-reset event `show_event_name`, which the first copy waits on once it has a window to show.
// Elsewhere: a TCP socket bound to 127.0.0.1:`port` that listens there (loopback only); a second
// copy connects and sends the request line, and the first answers once it has taken it.
//
// Threads: the first copy answers requests on a thread of the guard's own, which calls the show
// function and ends with the guard. The other operations may be called from any thread.
class SingleInstanceGuard {
  public:
    explicit SingleInstanceGuard(std::uint16_t port,
                                 std::string_view mutex_name = SINGLE_INSTANCE_MUTEX,
                                 std::string_view show_event_name = SINGLE_INSTANCE_SHOW_EVENT);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // False when another copy holds the lock. A failing system call counts as acquired: better
    // to start than to refuse.
    bool acquired() const { return _acquired; }

    // First copy: `show` is called on the guard's own thread each time another copy asks; it
    // must return quickly (hand the work to the window's thread) and must not call this again.
    // Set once, before or after the window exists; until then (and when empty) requests are not
    // taken, so the asking copy learns that nothing was shown. An empty function withdraws the
    // one set: once this returns, that one is not running and is never called again (a window
    // withdraws it before its queue goes). Ignored by a second copy.
    void on_show_request(std::function<void()> show);

    // Second copy (acquired() false): asks the copy that holds the lock to show its window. True
    // when that copy took the request; false when it has no window to show (a headless copy),
    // does not answer within about two seconds, or this guard holds the lock itself.
    bool ask_first_copy_to_show() const;

  private:
    // The lock and its request channel, one kind per operating system.
    struct Lock;
    std::unique_ptr<Lock> _lock;
    bool _acquired = true;
};

}  // namespace panelora::core
