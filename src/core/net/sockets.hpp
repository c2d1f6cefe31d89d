#pragma once

// Plain sockets on every platform: the system's socket headers, the socket handle type and the
// few calls whose spelling differs between Winsock and POSIX. The code that talks to X-Plane and
// the plugin outside Asio (blocking link threads, frame datagrams) goes through this.

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <string>
#include <utility>

namespace panelora::core::net {

#if defined(_WIN32)
using NativeSocket = SOCKET;
inline constexpr NativeSocket INVALID_NATIVE_SOCKET = INVALID_SOCKET;
using PollEntry = WSAPOLLFD;
// Winsock never raises SIGPIPE.
inline constexpr int NO_SIGNAL = 0;
#else
using NativeSocket = int;
inline constexpr NativeSocket INVALID_NATIVE_SOCKET = -1;
using PollEntry = pollfd;
inline constexpr int NO_SIGNAL = MSG_NOSIGNAL;
#endif

// A new socket, not inherited by child processes; INVALID_NATIVE_SOCKET on failure. Close it with
// close_socket() (or hold it in a UniqueSocket).
NativeSocket open_socket(int family, int type, int protocol = 0);
void close_socket(NativeSocket socket);
// The next connection of a listening socket, not inherited either; INVALID_NATIVE_SOCKET on
// failure. Close it with close_socket() as well.
NativeSocket accept_socket(NativeSocket listener);

// Ends a connection both ways and wakes every call blocked on the socket in another thread, which
// then fails as connection_ended(). POSIX's shutdown does both; Winsock's leaves a blocked receive
// waiting, so there the socket's pending calls are cancelled as well. The socket stays open for
// its owner to close.
void shutdown_socket(NativeSocket socket);

// Prepares a listening socket before its bind: it may take its port again while connections of an
// earlier run linger there, but never while another program listens on it. POSIX's SO_REUSEADDR
// gives exactly that. Windows' SO_REUSEADDR would also let the bind succeed over a live listener
// (and another program's over ours), so there the port is claimed exclusively instead; Windows
// lets such a listener rebind over lingering connections without help. False when the option is
// refused.
bool prepare_listener(NativeSocket socket);

// The last socket error (errno, or Winsock's own number) and its text.
int last_error();
std::string error_text(int error);
std::string last_error_text();
// Whether the error only says that a signal interrupted the call, which is then made again.
bool interrupted(int error);
// Whether the error says that the connection ended under the call: reset or aborted by the peer,
// or the socket shut down or closed by this side.
bool connection_ended(int error);

// poll() over sockets; the result as poll's.
int poll_sockets(PollEntry* entries, std::size_t count, int timeout_ms);

// Byte counts as the calls take and give them.
ptrdiff_t send_bytes(NativeSocket socket, const char* data, std::size_t size, int flags);
ptrdiff_t receive_bytes(NativeSocket socket, char* data, std::size_t size, int flags);
ptrdiff_t send_datagram(NativeSocket socket, const char* data, std::size_t size,
                        const sockaddr_in& target);

// Owns one socket and closes it when it goes.
class UniqueSocket {
  public:
    UniqueSocket() = default;
    explicit UniqueSocket(NativeSocket socket) : _socket(socket) {}
    ~UniqueSocket() { reset(); }
    UniqueSocket(UniqueSocket&& other) noexcept
        : _socket(std::exchange(other._socket, INVALID_NATIVE_SOCKET)) {}
    UniqueSocket& operator=(UniqueSocket&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other._socket, INVALID_NATIVE_SOCKET));
        }
        return *this;
    }
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;

    NativeSocket get() const { return _socket; }
    bool valid() const { return _socket != INVALID_NATIVE_SOCKET; }
    void reset(NativeSocket socket = INVALID_NATIVE_SOCKET) {
        if (_socket != INVALID_NATIVE_SOCKET) {
            close_socket(_socket);
        }
        _socket = socket;
    }

  private:
    NativeSocket _socket = INVALID_NATIVE_SOCKET;
};

}  // namespace panelora::core::net
