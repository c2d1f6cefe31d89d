#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/platform/single_instance.hpp"

namespace panelora::core {

SingleInstanceGuard::SingleInstanceGuard(std::uint16_t port, std::string_view /*mutex_name*/) {
    // No SO_REUSEADDR: the bind must fail while another copy holds the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;  // better to start than to refuse on a system error
    }
    _lock = std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        _acquired = false;
        _lock.reset();
    }
}

}  // namespace panelora::core
