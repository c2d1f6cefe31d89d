/*
 * Finds the local address and the owner of a port through sockets and Linux's /proc. The address
 * is the one the kernel picks when a datagram socket is connected. For a port, the /proc/net
 * tables give the inode of the socket holding it, and the descriptor links of the running
 * processes are then searched for that inode. System calls that fail lead to a fallback value or
 * nullopt.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/net/network_probes.hpp"
#include "core/platform/process_probes.hpp"
#include "core/platform/unique_fd.hpp"

namespace panelora::core {

namespace fs = std::filesystem;

namespace {

const fs::path PROC = "/proc";

std::optional<int> parse_hex(std::string_view text) {
    // The number must use up the whole text: "1F90" gives 8080, while "1F9G" and an empty text
    // give nullopt.
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The kernel's TCP state number of a listening socket (the "st" column of /proc/net/tcp).
constexpr int TCP_LISTEN = 0x0A;

struct SocketEntry {
    std::uint16_t local_port = 0;
    int state = 0;
    unsigned long inode = 0;
};

// Rows of one /proc/net table ("tcp", "tcp6", "udp", "udp6").
std::vector<SocketEntry> read_socket_table(const std::string& table) {
    std::vector<SocketEntry> entries;
    // A table that cannot be opened, such as "tcp6" without IPv6, simply yields no rows.
    std::ifstream in(PROC / "net" / table);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // The inode is the tenth column; most of the others are read only to get past them.
        std::string slot, local_address, remote_address, state, queues, timer, retransmits, uid,
            timeout, inode;
        if (!(fields >> slot >> local_address >> remote_address >> state >> queues >> timer >>
              retransmits >> uid >> timeout >> inode)) {
            continue;
        }
        // The port follows the last colon, as in "0100007F:1F90" for port 8080.
        const auto colon = local_address.rfind(':');
        if (colon == std::string::npos) {
            continue;
        }
        const auto port = parse_hex(std::string_view(local_address).substr(colon + 1));
        const auto socket_state = parse_hex(state);
        SocketEntry entry;
        // std::stoul throws on text that is no number or too large; that costs one row, not the
        // table.
        try {
            entry.inode = std::stoul(inode);
        } catch (...) {
            continue;
        }
        if (!port || !socket_state) {
            continue;
        }
        entry.local_port = static_cast<std::uint16_t>(*port);
        entry.state = *socket_state;
        entries.push_back(entry);
    }
    return entries;
}

// The process holding a descriptor of the socket with this inode.
std::optional<int> socket_owner(unsigned long inode) {
    // The link of a socket's descriptor reads like "socket:[12345]", so comparing texts is enough.
    const std::string link_text = "socket:[" + std::to_string(inode) + "]";
    for (const ProcessInfo& process : list_processes()) {
        const int pid = process.pid;
        std::error_code error;
        const fs::path fd_dir = PROC / std::to_string(pid) / "fd";
        // A process may have ended or may not let us read its folder; the error ends only this
        // inner loop, and the search goes on with the next process.
        for (fs::directory_iterator it(fd_dir, error), end; !error && it != end;
             it.increment(error)) {
            std::error_code link_error;
            if (fs::read_symlink(it->path(), link_error).native() == link_text) {
                return pid;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::string get_local_ip(const std::string& probe_address) {
    const std::string fallback = "127.0.0.1";
    const UniqueFd socket_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket_fd.valid()) {
        return fallback;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(1);
    if (::inet_pton(AF_INET, probe_address.c_str(), &target.sin_addr) != 1 ||
        ::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) !=
            0) {
        return fallback;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) {
        return fallback;
    }
    return text;
}

std::optional<std::string> get_port_owner(std::uint16_t port, std::string_view proto) {
    try {
        // Any other value than "udp" is treated as TCP.
        const bool udp = proto == "udp";
        const std::string kind(udp ? "udp" : "tcp");
        // An IPv6 socket that also accepts IPv4 is listed only in the "6" table, so both are read.
        for (const std::string& table : {kind, kind + "6"}) {
            for (const SocketEntry& entry : read_socket_table(table)) {
                // Only a socket that holds the port keeps another from taking it: a bound
                // datagram socket, or a TCP listener. What is left of a closed connection
                // (TIME_WAIT and the like, kept by the kernel for a minute) does not.
                if (entry.local_port != port || (!udp && entry.state != TCP_LISTEN)) {
                    continue;
                }
                // Inode 0 belongs to no process's descriptor. A real inode can lack an owner too,
                // when the descriptors of its process cannot be read; both cases give "System".
                const auto owner = entry.inode == 0 ? std::nullopt : socket_owner(entry.inode);
                if (!owner) {
                    return "System";
                }
                std::string name = process_name(*owner);
                // The first matching row decides, even when its process has no name to report.
                return name.empty() ? std::nullopt : std::optional<std::string>(std::move(name));
            }
        }
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace panelora::core
