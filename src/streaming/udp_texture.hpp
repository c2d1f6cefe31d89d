#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.hpp"

namespace panelora::streaming {

inline constexpr std::size_t UDP_CHUNK_HEADER_SIZE = 6;
inline constexpr std::size_t UDP_CHUNK_MAX_PAYLOAD = 1394;
inline constexpr std::size_t UDP_MAX_CHUNKS = 255;

// One frame cut into datagrams for a UDP client: each starts with the big-endian 16-bit frame
// sequence number, the chunk index, the chunk count, the window id and a zero flags byte, then up
// to 1,394 image bytes. At most 255 chunks: the rest of a larger image is cut off. An empty image
// gives one 6-byte heartbeat with count 0.
std::vector<std::string> chunk_frame(std::string_view frame_data, std::uint8_t win_id,
                                     std::uint32_t frame_seq);

// Sends one frame to each subscriber in turn (all its chunks, in order) through
// state.UDP_TEXTURE_SOCKET, under the next process-wide frame sequence number. Nothing happens,
// and no number is used, without a socket or subscribers; a datagram that cannot be sent is
// skipped. Safe from any thread.
void send_frame_udp(core::State& state, std::string_view frame_data, std::uint8_t win_id,
                    const std::vector<core::UdpEndpoint>& subscribers);

}  // namespace panelora::streaming
