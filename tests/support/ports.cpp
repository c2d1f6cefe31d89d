/*
 * Binds to port 0 so that the system picks the port, then reads the number back from the socket.
 */
#include "support/ports.hpp"

namespace panelora::test {

std::pair<UniqueSocket, std::uint16_t> bound_socket(int type, bool any_interface) {
    UniqueSocket socket = bind_socket(type, 0, any_interface);
    const std::uint16_t port = local_port(socket);
    return {std::move(socket), port};
}

std::uint16_t free_port(int type) {
    return bound_socket(type).second;
}

}  // namespace panelora::test
