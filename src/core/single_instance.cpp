#include "core/single_instance.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace panelora::core {

SingleInstanceGuard::SingleInstanceGuard(std::uint16_t port) {
    // No SO_REUSEADDR: the bind must fail while another copy holds the port.
    UniqueFd lock_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!lock_socket.valid()) {
        return;  // better to start than to refuse on a system error
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(lock_socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
        _acquired = false;
        return;
    }
    _socket = std::move(lock_socket);
}

}  // namespace panelora::core
