#pragma once

// What relaying a display frame costs at the least, for load drivers to compare the service
// with: a plain relay in a child process that reads each frame from the plugin straight into
// its one buffer (the 16-byte frame header, then the image with MSG_WAITALL) and writes it out
// without any other work. Over TCP it writes the image, behind a WebSocket frame header, with one
// send() per client, so the same WebSocket readers can count what arrives; over UDP it cuts the
// image into the service's chunks (their 6-byte headers and the image's bytes as two pieces of
// one datagram) and sends every chunk to every subscriber with plain sendmmsg(), no segmentation
// offload. Per delivered frame it costs one write (or one frame's datagrams) plus a share of one
// read: what the kernel's copies need and nothing of ours.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/platform/unique_fd.hpp"

namespace panelora::bench {

struct FloorRelay {
    pid_t pid = -1;
    std::uint16_t port = 0;  // TCP: where the clients connect

    void stop() const {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

namespace floor_detail {

inline bool receive_all(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const auto got = ::recv(fd, data, size, MSG_WAITALL);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

inline bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const auto sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Takes the client's upgrade request and answers it, so that a WebSocket reader accepts the
// connection.
inline bool accept_websocket(int fd) {
    std::string request;
    char byte = 0;
    while (!request.ends_with("\r\n\r\n")) {
        if (::recv(fd, &byte, 1, 0) != 1) {
            return false;
        }
        request += byte;
    }
    const std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    return send_all(fd, answer.data(), answer.size());
}

inline std::uint32_t u32_le(const unsigned char* bytes) {
    return bytes[0] | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
           (std::uint32_t{bytes[3]} << 24);
}

constexpr std::size_t WS_HEADER = 10;  // a binary frame of 64 KiB or more
constexpr std::size_t CHUNK_HEADER = 6;
constexpr std::size_t CHUNK_PAYLOAD = 1394;
constexpr std::size_t MAX_BATCH = 1024;  // messages one sendmmsg() takes

// The relay's life in the child: never returns.
[[noreturn]] inline void relay(std::uint16_t plugin_port, int listener, int clients,
                               const std::vector<std::uint16_t>& udp_ports) {
    std::vector<core::UniqueFd> tcp_clients;
    for (int i = 0; listener >= 0 && i < clients; ++i) {
        core::UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        const int on = 1;
        ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (!client.valid() || !accept_websocket(client.get())) {
            _exit(1);
        }
        tcp_clients.push_back(std::move(client));
    }
    core::UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int send_buffer = 1048576;  // as the service's frame socket
    ::setsockopt(udp.get(), SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    std::vector<sockaddr_in> targets;
    for (const std::uint16_t port : udp_ports) {
        sockaddr_in& target = targets.emplace_back();
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }

    core::UniqueFd plugin(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(plugin_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(plugin.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        _exit(1);
    }
    char byte = 0;
    do {  // the plugin's header line
        if (::recv(plugin.get(), &byte, 1, 0) != 1) {
            _exit(1);
        }
    } while (byte != '\n');

    std::vector<char> buffer(WS_HEADER);
    std::vector<std::array<unsigned char, CHUNK_HEADER>> chunk_headers;
    std::vector<iovec> pieces;
    std::vector<mmsghdr> messages;
    std::uint16_t sequence = 0;
    while (true) {
        unsigned char header[16];
        if (!receive_all(plugin.get(), reinterpret_cast<char*>(header), sizeof header)) {
            _exit(0);
        }
        const std::uint32_t window = u32_le(header + 2);
        const std::size_t size = u32_le(header + 8);
        if (buffer.size() < WS_HEADER + size) {
            buffer.resize(WS_HEADER + size);
        }
        char* const image = buffer.data() + WS_HEADER;
        if (!receive_all(plugin.get(), image, size)) {
            _exit(0);
        }
        if (!tcp_clients.empty()) {
            buffer[0] = static_cast<char>(0x82);
            buffer[1] = 127;
            for (std::size_t i = 0; i < 8; ++i) {
                buffer[2 + i] = static_cast<char>(std::uint64_t{size} >> (56 - 8 * i));
            }
            for (const core::UniqueFd& client : tcp_clients) {
                send_all(client.get(), buffer.data(), WS_HEADER + size);
            }
            continue;
        }
        const std::size_t chunks = (size + CHUNK_PAYLOAD - 1) / CHUNK_PAYLOAD;
        ++sequence;
        chunk_headers.resize(chunks);
        for (std::size_t c = 0; c < chunks; ++c) {
            chunk_headers[c] = {static_cast<unsigned char>(sequence >> 8),
                                static_cast<unsigned char>(sequence),
                                static_cast<unsigned char>(c),
                                static_cast<unsigned char>(chunks),
                                static_cast<unsigned char>(window),
                                0};
        }
        const std::size_t total = chunks * targets.size();
        pieces.resize(2 * total);
        messages.resize(total);
        for (std::size_t t = 0; t < targets.size(); ++t) {
            for (std::size_t c = 0; c < chunks; ++c) {
                const std::size_t m = t * chunks + c;
                const std::size_t offset = c * CHUNK_PAYLOAD;
                pieces[2 * m] = {chunk_headers[c].data(), CHUNK_HEADER};
                pieces[2 * m + 1] = {image + offset, std::min(CHUNK_PAYLOAD, size - offset)};
                messages[m] = {};
                messages[m].msg_hdr.msg_name = &targets[t];
                messages[m].msg_hdr.msg_namelen = sizeof targets[t];
                messages[m].msg_hdr.msg_iov = &pieces[2 * m];
                messages[m].msg_hdr.msg_iovlen = 2;
            }
        }
        for (std::size_t next = 0; next < total;) {
            const auto count = static_cast<unsigned>(std::min(total - next, MAX_BATCH));
            const int sent = ::sendmmsg(udp.get(), messages.data() + next, count, 0);
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            next += sent > 0 ? static_cast<std::size_t>(sent) : 1;
        }
    }
}

}  // namespace floor_detail

// Starts the relay: over TCP when `udp_ports` is empty (it then waits for `clients` WebSocket
// readers on the returned port), over UDP to those ports otherwise. It connects to the plugin at
// once and relays until it is stopped.
inline FloorRelay start_floor_relay(std::uint16_t plugin_port, int clients,
                                    const std::vector<std::uint16_t>& udp_ports = {}) {
    core::UniqueFd listener;
    std::uint16_t port = 0;
    if (udp_ports.empty()) {
        listener = core::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener.get(), 64) != 0 ||
            ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("the floor relay cannot listen on 127.0.0.1");
        }
        port = ntohs(address.sin_port);
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        signal(SIGTERM, [](int) { _exit(0); });
        floor_detail::relay(plugin_port, listener.valid() ? listener.get() : -1, clients,
                            udp_ports);
    }
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    return {pid, port};
}

}  // namespace panelora::bench
