#pragma once

#if defined(_WIN32)
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>
#endif

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "core/formats/json.hpp"
#include "support/sockets.hpp"
#include "support/wait.hpp"
#include "support/ws_client.hpp"

namespace panelora::test {

// What the process holds: a resource that leaks shows up as a count that only grows. Windows
// counts its handles and threads itself; Linux shows them as folders of /proc.
#if defined(_WIN32)
inline std::size_t open_descriptors() {
    DWORD handles = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
    return handles;
}
inline std::size_t live_threads() {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    std::size_t threads = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        threads += entry.th32OwnerProcessID == ::GetCurrentProcessId();
    }
    ::CloseHandle(snapshot);
    return threads;
}
#else
inline std::size_t entries_of(const char* folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}
inline std::size_t open_descriptors() {
    return entries_of("/proc/self/fd");
}
inline std::size_t live_threads() {
    return entries_of("/proc/self/task");
}
#endif

// One datagram to a loopback port from a socket of its own, as a freshly started program sends it.
inline void send_datagram(std::uint16_t port, const std::string& bytes) {
    const UniqueSocket socket(core::net::open_socket(AF_INET, SOCK_DGRAM));
    send_to(socket, bytes.data(), bytes.size(), loopback_address(port));
}

// X-Plane's reply carrying one subscribed value.
inline std::vector<std::uint8_t> rref_reply(std::int32_t id, float value) {
    std::vector<std::uint8_t> datagram(13);
    std::memcpy(datagram.data(), "RREF,", 5);
    std::memcpy(datagram.data() + 5, &id, 4);
    std::memcpy(datagram.data() + 9, &value, 4);
    return datagram;
}

// Takes messages until `wanted` arrives; later ones stay queued.
inline bool receives(WsTestClient& client, const std::string& wanted,
                     std::chrono::milliseconds timeout) {
    const Deadline deadline(timeout);
    while (const auto message = client.next_message(deadline.left())) {
        if (*message == wanted) {
            return true;
        }
    }
    return false;
}

// Drops what has arrived so far, so that the next check sees only what comes from now on.
inline void drain(WsTestClient& client) {
    while (client.next_message(std::chrono::milliseconds(0))) {
    }
}

inline bool is_status(const Json& message, const char* status) {
    return message.is_object() && message.value("status", "") == status &&
           !message.contains("type");
}

}  // namespace panelora::test
