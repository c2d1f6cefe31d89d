// Winsock first: windows.h would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
// The rest of the system headers after winsock2.h.
#include <iphlpapi.h>
#include <windows.h>

#include <vector>

#include "core/net/network_probes.hpp"
#include "core/platform/process_probes.hpp"

namespace panelora::core {

namespace {

// Winsock for the life of one probe; the system counts these.
class WinsockSession {
  public:
    WinsockSession() {
        WSADATA data{};
        _started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockSession() {
        if (_started) {
            ::WSACleanup();
        }
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    bool started() const { return _started; }

  private:
    bool _started = false;
};

class SocketHandle {
  public:
    explicit SocketHandle(SOCKET socket) : _socket(socket) {}
    ~SocketHandle() {
        if (_socket != INVALID_SOCKET) {
            ::closesocket(_socket);
        }
    }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    SOCKET get() const { return _socket; }

  private:
    SOCKET _socket;
};

// The rows of one owner table from GetExtendedTcpTable or GetExtendedUdpTable. Connections come
// and go while the table is read, and on a busy machine (thousands of closing connections) a
// read can take a while: the buffer starts with room for a busy machine's table and grows with
// room to spare, and a read is tried again when the table was too big for it or changed under
// it (ERROR_NOT_ENOUGH_MEMORY, as Wine reports a table that kept growing).
template <typename Query>
std::vector<unsigned char> owner_table(Query query) {
    constexpr DWORD SPARE_BYTES = 64 * 1024;
    std::vector<unsigned char> buffer(SPARE_BYTES);
    for (int attempt = 0; attempt < 6; ++attempt) {
        auto size = static_cast<DWORD>(buffer.size());
        const DWORD status = query(buffer.data(), &size);
        if (status == NO_ERROR) {
            return buffer;
        }
        if (status == ERROR_INSUFFICIENT_BUFFER) {
            buffer.assign(size + size / 2 + SPARE_BYTES, 0);
        } else if (status != ERROR_NOT_ENOUGH_MEMORY) {
            break;
        }
    }
    return {};
}

template <typename Table>
std::optional<DWORD> owner_in(const std::vector<unsigned char>& buffer, std::uint16_t port) {
    if (buffer.empty()) {
        return std::nullopt;
    }
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& row = table->table[i];
        if (::ntohs(static_cast<u_short>(row.dwLocalPort)) == port) {
            return row.dwOwningPid;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string get_local_ip(const std::string& probe_address) {
    const std::string fallback = "127.0.0.1";
    const WinsockSession winsock;
    if (!winsock.started()) {
        return fallback;
    }
    const SocketHandle socket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    const SOCKET raw = socket.get();
    if (raw == INVALID_SOCKET) {
        return fallback;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = ::htons(1);
    if (::inet_pton(AF_INET, probe_address.c_str(), &target.sin_addr) != 1 ||
        ::connect(raw, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        return fallback;
    }
    sockaddr_in local{};
    int length = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(raw, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) {
        return fallback;
    }
    return text;
}

std::optional<std::string> get_port_owner(std::uint16_t port, std::string_view proto) {
    try {
        std::optional<DWORD> owner;
        if (proto == "udp") {
            for (const ULONG family : {AF_INET, AF_INET6}) {
                const auto rows = owner_table([family](void* table, DWORD* size) {
                    return ::GetExtendedUdpTable(table, size, FALSE, family, UDP_TABLE_OWNER_PID,
                                                 0);
                });
                owner = family == AF_INET ? owner_in<MIB_UDPTABLE_OWNER_PID>(rows, port)
                                          : owner_in<MIB_UDP6TABLE_OWNER_PID>(rows, port);
                if (owner) {
                    break;
                }
            }
        } else {
            // Listeners only: a closed connection the system still keeps (TIME_WAIT) does not
            // stop anyone from taking the port.
            for (const ULONG family : {AF_INET, AF_INET6}) {
                const auto rows = owner_table([family](void* table, DWORD* size) {
                    return ::GetExtendedTcpTable(table, size, FALSE, family,
                                                 TCP_TABLE_OWNER_PID_LISTENER, 0);
                });
                owner = family == AF_INET ? owner_in<MIB_TCPTABLE_OWNER_PID>(rows, port)
                                          : owner_in<MIB_TCP6TABLE_OWNER_PID>(rows, port);
                if (owner) {
                    break;
                }
            }
        }
        if (!owner) {
            return std::nullopt;
        }
        if (*owner == 0) {
            return "System";
        }
        std::string name = process_name(static_cast<int>(*owner));
        if (name.empty()) {
            return std::nullopt;  // gone meanwhile
        }
        return name;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace panelora::core
