#include "core/net/sockets.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace panelora::core::net {

#if defined(_WIN32)

// Winsock counts its starts: each socket holds one from open to close.
NativeSocket open_socket(int family, int type, int protocol) {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return INVALID_NATIVE_SOCKET;
    }
    const NativeSocket socket =
        ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_NATIVE_SOCKET) {
        ::WSACleanup();
    }
    return socket;
}

void close_socket(NativeSocket socket) {
    ::closesocket(socket);
    ::WSACleanup();
}

NativeSocket accept_socket(NativeSocket listener) {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return INVALID_NATIVE_SOCKET;
    }
    const NativeSocket socket = ::accept(listener, nullptr, nullptr);
    if (socket == INVALID_NATIVE_SOCKET) {
        ::WSACleanup();
        return socket;
    }
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    return socket;
}

void shutdown_socket(NativeSocket socket) {
    ::shutdown(socket, SD_BOTH);
    // A blocking call on a socket is overlapped I/O underneath, which this ends at once.
    ::CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
}

bool prepare_listener(NativeSocket socket) {
    const BOOL on = TRUE;
    return ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                        sizeof on) == 0;
}

int last_error() {
    return ::WSAGetLastError();
}

std::string error_text(int error) {
    return "socket error " + std::to_string(error);
}

// Winsock has no signals: its WSAEINTR means a blocking call was cancelled, which ends it.
bool interrupted(int /*error*/) {
    return false;
}

bool connection_ended(int error) {
    // WSA_OPERATION_ABORTED: a blocked call cancelled by shutdown_socket().
    return error == WSAECONNABORTED || error == WSAENOTSOCK || error == WSAECONNRESET ||
           error == WSAESHUTDOWN || error == WSAEINTR || error == WSA_OPERATION_ABORTED;
}

int poll_sockets(PollEntry* entries, std::size_t count, int timeout_ms) {
    return ::WSAPoll(entries, static_cast<ULONG>(count), timeout_ms);
}

ptrdiff_t send_bytes(NativeSocket socket, const char* data, std::size_t size, int flags) {
    return ::send(socket, data, static_cast<int>(std::min<std::size_t>(size, 1U << 30)), flags);
}

ptrdiff_t receive_bytes(NativeSocket socket, char* data, std::size_t size, int flags) {
    return ::recv(socket, data, static_cast<int>(std::min<std::size_t>(size, 1U << 30)), flags);
}

ptrdiff_t send_datagram(NativeSocket socket, const char* data, std::size_t size,
                        const sockaddr_in& target) {
    return ::sendto(socket, data, static_cast<int>(size), 0,
                    reinterpret_cast<const sockaddr*>(&target), sizeof target);
}

#else

NativeSocket open_socket(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

void close_socket(NativeSocket socket) {
    ::close(socket);
}

NativeSocket accept_socket(NativeSocket listener) {
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

void shutdown_socket(NativeSocket socket) {
    ::shutdown(socket, SHUT_RDWR);
}

bool prepare_listener(NativeSocket socket) {
    const int on = 1;
    return ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

int last_error() {
    return errno;
}

std::string error_text(int error) {
    return std::strerror(error);
}

bool interrupted(int error) {
    return error == EINTR;
}

bool connection_ended(int error) {
    return error == ECONNABORTED || error == ENOTSOCK || error == ECONNRESET || error == EBADF;
}

int poll_sockets(PollEntry* entries, std::size_t count, int timeout_ms) {
    return ::poll(entries, count, timeout_ms);
}

ptrdiff_t send_bytes(NativeSocket socket, const char* data, std::size_t size, int flags) {
    return ::send(socket, data, size, flags);
}

ptrdiff_t receive_bytes(NativeSocket socket, char* data, std::size_t size, int flags) {
    return ::recv(socket, data, size, flags);
}

ptrdiff_t send_datagram(NativeSocket socket, const char* data, std::size_t size,
                        const sockaddr_in& target) {
    return ::sendto(socket, data, size, 0, reinterpret_cast<const sockaddr*>(&target),
                    sizeof target);
}

#endif

std::string last_error_text() {
    return error_text(last_error());
}

}  // namespace panelora::core::net
