#include "streaming/udp_texture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/logger.hpp"

namespace panelora::streaming {

std::vector<std::string> chunk_frame(std::string_view frame_data, std::uint8_t win_id,
                                     std::uint32_t frame_seq) {
    const std::size_t whole =
        (frame_data.size() + UDP_CHUNK_MAX_PAYLOAD - 1) / UDP_CHUNK_MAX_PAYLOAD;
    const std::size_t total = std::min(whole, UDP_MAX_CHUNKS);
    const auto header = [&](std::size_t index, std::size_t count) {
        return std::string{static_cast<char>((frame_seq >> 8) & 0xFF),
                           static_cast<char>(frame_seq & 0xFF),
                           static_cast<char>(index),
                           static_cast<char>(count),
                           static_cast<char>(win_id),
                           '\0'};
    };
    if (total == 0) {
        return {header(0, 0)};
    }
    std::vector<std::string> chunks;
    chunks.reserve(total);
    for (std::size_t index = 0; index < total; ++index) {
        std::string chunk = header(index, total);
        chunk.append(frame_data.substr(index * UDP_CHUNK_MAX_PAYLOAD, UDP_CHUNK_MAX_PAYLOAD));
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

bool UdpFrameSender::open(int send_buffer) {
    core::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    int granted = 0;
    socklen_t length = sizeof granted;
    if (!socket.valid() ||
        ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer) != 0 ||
        ::getsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &granted, &length) != 0) {
        core::log("[UDP-Tex] Failed to create sender socket: ", std::strerror(errno));
        close();
        return false;
    }
    _socket.store(std::make_shared<const core::UniqueFd>(std::move(socket)));
    core::log("[UDP-Tex] Sender socket ready (sndbuf=", granted, ")");
    return true;
}

void UdpFrameSender::send_frame(std::string_view frame_data, std::uint8_t win_id,
                                const std::vector<core::UdpEndpoint>& subscribers) {
    const auto socket = _socket.get();
    if (!socket || subscribers.empty()) {
        return;
    }
    if (!_first_frame_logged.exchange(true)) {
        core::log("[UDP-Tex] First frame sent via UDP (win=", int{win_id}, ", ", frame_data.size(),
                  "B, ", subscribers.size(), " client(s))");
    }
    std::uint32_t previous = _sequence.load();
    std::uint32_t sequence = 0;
    do {
        sequence = (previous + 1) % 65536;
    } while (!_sequence.compare_exchange_weak(previous, sequence));

    const std::vector<std::string> chunks = chunk_frame(frame_data, win_id, sequence);
    // All chunks of a subscriber leave in as few system calls as the kernel allows.
    std::vector<iovec> vectors(chunks.size());
    std::vector<mmsghdr> messages(chunks.size());
    for (const core::UdpEndpoint& subscriber : subscribers) {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(subscriber.port);
        if (::inet_pton(AF_INET, subscriber.address.c_str(), &target.sin_addr) != 1) {
            continue;
        }
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            vectors[i] = {const_cast<char*>(chunks[i].data()), chunks[i].size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &target;
            messages[i].msg_hdr.msg_namelen = sizeof target;
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        std::size_t next = 0;
        while (next < messages.size()) {
            const int sent = ::sendmmsg(socket->get(), messages.data() + next,
                                        static_cast<unsigned>(messages.size() - next), 0);
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            // A datagram that fails is skipped.
            next += sent > 0 ? static_cast<std::size_t>(sent) : 1;
        }
    }
}

}  // namespace panelora::streaming
