/*
 * Wraps the core's socket layer in the IPv4 steps that tests repeat. A failed bind throws, while
 * connecting, accepting and receiving report failure in their result. Accepting and receiving text
 * go through wait_readable() first, so a silent peer costs no more than the timeout.
 */
#include "support/sockets.hpp"

#include <stdexcept>

namespace panelora::test {

namespace net = core::net;

#if defined(_WIN32)
using AddressLength = int;
#else
using AddressLength = socklen_t;
#endif

sockaddr_in loopback_address(std::uint16_t port, bool any_interface) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address are stored in network byte order: port 8080 (0x1F90) becomes the bytes 1F
    // 90 on every machine.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(any_interface ? INADDR_ANY : INADDR_LOOPBACK);
    return address;
}

UniqueSocket bind_socket(int type, std::uint16_t port, bool any_interface, bool reuse) {
    UniqueSocket socket(net::open_socket(AF_INET, type));
    const sockaddr_in address = loopback_address(port, any_interface);
    // This has to come before bind(), the call that claims the port.
    if (socket.valid() && reuse) {
        core::net::prepare_listener(socket.get());
    }
    // A socket that did not open skips bind() and ends in the same exception as a port already
    // taken.
    if (!socket.valid() ||
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind " + std::string(type == SOCK_STREAM ? "TCP" : "UDP") +
                                 " port " + std::to_string(port) + ": " + net::last_error_text());
    }
    return socket;
}

std::uint16_t local_port(const UniqueSocket& socket) {
    sockaddr_in address{};
    AddressLength length = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

UniqueSocket connect_loopback(std::uint16_t port) {
    UniqueSocket socket(net::open_socket(AF_INET, SOCK_STREAM));
    const sockaddr_in address = loopback_address(port);
    if (!socket.valid() ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return UniqueSocket();
    }
    return socket;
}

UniqueSocket accept_connection(const UniqueSocket& listener, std::chrono::milliseconds timeout) {
    if (!wait_readable(listener, timeout)) {
        return UniqueSocket();
    }
    return UniqueSocket(net::accept_socket(listener.get()));
}

// Only a positive count of ready entries is true; a timeout gives 0. A stream whose peer has
// finished sending also counts as readable, and reading it then yields 0 bytes.
bool wait_readable(const UniqueSocket& socket, std::chrono::milliseconds timeout) {
    net::PollEntry entry{};
    entry.fd = socket.get();
    entry.events = POLLIN;
    return net::poll_sockets(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

std::ptrdiff_t receive_from(const UniqueSocket& socket, void* data, std::size_t size,
                            sockaddr_in* sender) {
    sockaddr_in from{};
    AddressLength length = sizeof from;
    const auto received = ::recvfrom(socket.get(), static_cast<char*>(data), static_cast<int>(size),
                                     0, reinterpret_cast<sockaddr*>(&from), &length);
    // The address is copied even after a failed receive, so check the result before using it.
    if (sender != nullptr) {
        *sender = from;
    }
    return received;
}

std::ptrdiff_t send_to(const UniqueSocket& socket, const void* data, std::size_t size,
                       const sockaddr_in& target) {
    return net::send_datagram(socket.get(), static_cast<const char*>(data), size, target);
}

std::optional<std::string> receive_text(const UniqueSocket& socket,
                                        std::chrono::milliseconds timeout) {
    if (!wait_readable(socket, timeout)) {
        return std::nullopt;
    }
    // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
    char buffer[65536];
    const auto size = receive_from(socket, buffer, sizeof buffer);
    // Size 0 is an empty datagram and gives an empty string, unlike nullopt for none.
    if (size < 0) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(size));
}

bool send_all(const UniqueSocket& socket, const std::string& bytes) {
    std::size_t sent = 0;
    // One call may take only part of the data: if 4000 of 10000 bytes go out, the next starts at
    // offset 4000 with 6000 left. Empty input returns true at once.
    while (sent < bytes.size()) {
        const auto result =
            net::send_bytes(socket.get(), bytes.data() + sent, bytes.size() - sent, net::NO_SIGNAL);
        if (result <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(result);
    }
    return true;
}

// shutdown() leaves the handle open, so `socket` still owns it.
void finish_sending(const UniqueSocket& socket) {
#if defined(_WIN32)
    ::shutdown(socket.get(), SD_SEND);
#else
    ::shutdown(socket.get(), SHUT_WR);
#endif
}

}  // namespace panelora::test
