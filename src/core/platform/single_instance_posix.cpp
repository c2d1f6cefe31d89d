#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/net/sockets.hpp"
#include "core/platform/single_instance.hpp"
#include "core/platform/unique_fd.hpp"

namespace panelora::core {

namespace {

// The second copy's request, and the first copy's answer once it has taken it.
constexpr std::string_view SHOW_REQUEST = "SHOW\n";
constexpr std::string_view TAKEN = "OK\n";
// The longest the first copy waits for the other side's part of an exchange: a program that is
// no copy of the server holds the requests after it up for no longer.
constexpr auto EXCHANGE_TIMEOUT = std::chrono::seconds(2);
// The longest the second copy waits for its answer: longer than one stray connection can hold up
// the first copy, so that such a connection cannot make a real request fail.
constexpr auto ANSWER_TIMEOUT = std::chrono::seconds(5);
// More than any line of the exchange: what does not fit is not a request.
constexpr std::size_t MAX_LINE_BYTES = 16;

sockaddr_in lock_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Waits until `fd` can be read, at most until `deadline`; false on time-out, failure, or when
// `wake` (when valid) becomes readable first.
bool wait_readable(int fd, int wake, std::chrono::steady_clock::time_point deadline) {
    net::PollEntry entries[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const std::size_t count = wake >= 0 ? 2 : 1;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const int ready = net::poll_sockets(entries, count, static_cast<int>(left.count()));
        if (ready < 0 && net::interrupted(net::last_error())) {
            continue;
        }
        return ready > 0 && (count == 1 || entries[1].revents == 0) && entries[0].revents != 0;
    }
}

// One line (line feed included) from `fd` within `timeout`; nothing when the peer says nothing,
// too much or closes first.
std::optional<std::string> read_line(int fd, int wake, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    char buffer[MAX_LINE_BYTES];
    while (line.size() < MAX_LINE_BYTES && wait_readable(fd, wake, deadline)) {
        const auto received =
            net::receive_bytes(fd, buffer, MAX_LINE_BYTES - line.size(), /*flags=*/0);
        if (received < 0 && net::interrupted(net::last_error())) {
            continue;
        }
        if (received <= 0) {
            return std::nullopt;
        }
        line.append(buffer, static_cast<std::size_t>(received));
        if (const auto end = line.find('\n'); end != std::string::npos) {
            return line.substr(0, end + 1);
        }
    }
    return std::nullopt;
}

// Sets the close-on-exec flag, so that programs the server starts (X-Plane) never hold the lock.
int keep_from_children(int fd) {
    if (fd >= 0) {
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    return fd;
}

}  // namespace

struct SingleInstanceGuard::Lock {
    std::uint16_t port = 0;
    UniqueFd listener;  // only in the copy that holds the lock
    UniqueFd wake_read;
    UniqueFd wake_write;
    std::mutex mutex;  // guards `show`
    std::function<void()> show;
    // Last: stopped and joined before the descriptors above close.
    std::jthread thread;

    void serve(const std::stop_token& stop);
    void answer(int connection);
};

void SingleInstanceGuard::Lock::serve(const std::stop_token& stop) {
    const std::stop_callback wake(stop, [this] {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(wake_write.get(), &byte, 1);
    });
    while (!stop.stop_requested()) {
        net::PollEntry entries[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
        const int ready = net::poll_sockets(entries, 2, -1);
        if (stop.stop_requested() || (ready < 0 && !net::interrupted(net::last_error()))) {
            return;
        }
        if (ready <= 0 || entries[0].revents == 0) {
            continue;
        }
        const UniqueFd connection(keep_from_children(::accept(listener.get(), nullptr, nullptr)));
        if (connection.valid()) {
            answer(connection.get());
        } else {
            // Out of descriptors, the waiting connection stays and the listener reports it again
            // at once: a short pause instead of spinning (a stop still ends it).
            wait_readable(wake_read.get(), -1,
                          std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        }
    }
}

void SingleInstanceGuard::Lock::answer(int connection) {
    // Whatever happens, the connection is reset rather than closed: a closed connection that the
    // system kept on the lock's port would stop the next copy from binding there once this one
    // has ended.
    const linger reset{1, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    if (read_line(connection, wake_read.get(), EXCHANGE_TIMEOUT) != std::string(SHOW_REQUEST)) {
        return;  // not a copy of the server: ignored
    }
    {
        // Called under the lock, so that a withdrawn function is never running after
        // on_show_request() returned.
        const std::lock_guard lock(mutex);
        if (!show) {
            return;  // no window to show (yet): the asking copy hears nothing
        }
        try {
            show();
        } catch (...) {
            return;  // the window could not be asked
        }
    }
    net::send_bytes(connection, TAKEN.data(), TAKEN.size(), net::NO_SIGNAL);
    // The answer must reach the asking copy before the reset: it closes once it has read it.
    const auto deadline = std::chrono::steady_clock::now() + EXCHANGE_TIMEOUT;
    char rest[MAX_LINE_BYTES];
    while (wait_readable(connection, wake_read.get(), deadline) &&
           net::receive_bytes(connection, rest, sizeof rest, 0) > 0) {
    }
}

SingleInstanceGuard::SingleInstanceGuard(std::uint16_t port, std::string_view /*mutex_name*/,
                                         std::string_view /*show_event_name*/)
    : _lock(std::make_unique<Lock>()) {
    _lock->port = port;
    // No SO_REUSEADDR: the bind must fail while another copy holds the port.
    UniqueFd fd(keep_from_children(::socket(AF_INET, SOCK_STREAM, 0)));
    if (!fd.valid()) {
        return;  // better to start than to refuse on a system error
    }
    const sockaddr_in address = lock_address(port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        _acquired = false;
        return;
    }
    _lock->listener = std::move(fd);
    int wake[2] = {-1, -1};
    // Without a channel the lock still holds; requests then go unanswered.
    if (::listen(_lock->listener.get(), SOMAXCONN) != 0 || ::pipe(wake) != 0) {
        return;
    }
    _lock->wake_read.reset(keep_from_children(wake[0]));
    _lock->wake_write.reset(keep_from_children(wake[1]));
    Lock& lock = *_lock;
    _lock->thread = std::jthread([&lock](const std::stop_token& stop) { lock.serve(stop); });
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

void SingleInstanceGuard::on_show_request(std::function<void()> show) {
    const std::lock_guard lock(_lock->mutex);
    _lock->show = std::move(show);
}

bool SingleInstanceGuard::ask_first_copy_to_show() const {
    if (_acquired) {
        return false;
    }
    const net::UniqueSocket socket(keep_from_children(::socket(AF_INET, SOCK_STREAM, 0)));
    if (!socket.valid()) {
        return false;
    }
    // The connection to a copy that hangs with a full backlog must not hang this one.
    const timeval limit{ANSWER_TIMEOUT.count(), 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const sockaddr_in address = lock_address(_lock->port);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        net::send_bytes(socket.get(), SHOW_REQUEST.data(), SHOW_REQUEST.size(), net::NO_SIGNAL) !=
            static_cast<ptrdiff_t>(SHOW_REQUEST.size())) {
        return false;
    }
    return read_line(socket.get(), -1, ANSWER_TIMEOUT) == std::string(TAKEN);
}

}  // namespace panelora::core
