/*
 * Binds a socket to port 0, so that the system picks a free port, and reads the chosen number
 * back.
 */
#include "support/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>

namespace panelora::test {

std::pair<core::UniqueFd, std::uint16_t> bound_socket(int type, bool any_interface) {
    core::UniqueFd socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(any_interface ? INADDR_ANY : INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // One check covers all three steps, and the number must be read after bind(), which assigns
    // it.
    if (!socket.valid() ||
        ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot bind a test socket");
    }
    return {std::move(socket), ntohs(address.sin_port)};
}

std::uint16_t free_port(int type) {
    // The socket goes away with the temporary pair, so nothing holds the port for the caller.
    return bound_socket(type).second;
}

}  // namespace panelora::test
