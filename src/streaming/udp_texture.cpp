#include "streaming/udp_texture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/udp.hpp>
#include <cerrno>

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

void send_frame_udp(core::State& state, std::string_view frame_data, std::uint8_t win_id,
                    const std::vector<core::UdpEndpoint>& subscribers) {
    const auto socket = state.UDP_TEXTURE_SOCKET.get();
    if (!socket || subscribers.empty()) {
        return;
    }
    std::uint32_t previous = state._udp_frame_seq.load();
    std::uint32_t sequence = 0;
    do {
        sequence = (previous + 1) % 65536;
    } while (!state._udp_frame_seq.compare_exchange_weak(previous, sequence));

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
            const int sent = ::sendmmsg(socket->native_handle(), messages.data() + next,
                                        static_cast<unsigned>(messages.size() - next), 0);
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            next +=
                sent > 0 ? static_cast<std::size_t>(sent) : 1;  // a datagram that fails is skipped
        }
    }
}

}  // namespace panelora::streaming
