#include <windows.h>

#include "core/platform/single_instance.hpp"
#include "core/platform/win_registry.hpp"

namespace panelora::core {

SingleInstanceGuard::SingleInstanceGuard(std::uint16_t /*port*/, std::string_view mutex_name) {
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, win::widen(mutex_name).c_str());
    // Read at once: the next call may change it.
    const DWORD error = ::GetLastError();
    if (mutex == nullptr) {
        // Denied: another user's copy made the mutex with rights that keep this user out, so it
        // exists all the same. Any other failure: better to start than to refuse.
        _acquired = error != ERROR_ACCESS_DENIED;
        return;
    }
    _lock = std::shared_ptr<void>(mutex, [](void* handle) { ::CloseHandle(handle); });
    _acquired = error != ERROR_ALREADY_EXISTS;
}

}  // namespace panelora::core
