#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace panelora::core {

// The lock that every copy of the server on this machine takes at start.
inline constexpr std::string_view SINGLE_INSTANCE_MUTEX = "Global\\PaneloraServer_Instance_Lock";

// Makes sure only one copy of the server runs on this machine, for as long as the guard lives
// (the life of the process). Windows: the named mutex `mutex_name`, created without taking it; it
// is in the global namespace, so the copies of every user logged on see it. Elsewhere: a TCP
// socket bound to 127.0.0.1:`port` without listening.
class SingleInstanceGuard {
  public:
    explicit SingleInstanceGuard(std::uint16_t port,
                                 std::string_view mutex_name = SINGLE_INSTANCE_MUTEX);

    // False when another copy holds the lock. A failing system call counts as acquired: better
    // to start than to refuse.
    bool acquired() const { return _acquired; }

  private:
    // The socket or mutex, released with the guard.
    std::shared_ptr<void> _lock;
    bool _acquired = true;
};

}  // namespace panelora::core
