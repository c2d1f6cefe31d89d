#include "streaming/udp_texture.hpp"

#include <algorithm>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

namespace panelora::streaming {

namespace asio = boost::asio;

std::vector<std::string> chunk_frame(std::string_view frame_data, std::uint8_t win_id, std::uint32_t frame_seq) {
    const std::size_t whole = (frame_data.size() + UDP_CHUNK_MAX_PAYLOAD - 1) / UDP_CHUNK_MAX_PAYLOAD;
    const std::size_t total = std::min(whole, UDP_MAX_CHUNKS);
    const auto header = [&](std::size_t index, std::size_t count) {
        return std::string{static_cast<char>((frame_seq >> 8) & 0xFF), static_cast<char>(frame_seq & 0xFF),
                           static_cast<char>(index), static_cast<char>(count), static_cast<char>(win_id), '\0'};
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
    for (const core::UdpEndpoint& subscriber : subscribers) {
        boost::system::error_code error;
        const asio::ip::udp::endpoint target(asio::ip::make_address(subscriber.address, error), subscriber.port);
        if (error) {
            continue;
        }
        for (const std::string& chunk : chunks) {
            socket->send_to(asio::buffer(chunk), target, 0, error);  // a failed datagram is skipped
        }
    }
}

}  // namespace panelora::streaming
