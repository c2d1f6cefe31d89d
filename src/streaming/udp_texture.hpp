#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/shared_record.hpp"
#include "core/state.hpp"
#include "core/unique_fd.hpp"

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

// The one socket all frame datagrams leave from, and the frame sequence shared by every window
// and client. open() and close() belong to the service's start and end; send_frame() is called
// on the texture link's thread while the service may close the socket, so each send holds its
// own reference to it.
class UdpFrameSender {
  public:
    // `last_sequence`: the number used last; the first frame carries the one after it.
    explicit UdpFrameSender(std::uint16_t last_sequence = 0) : _sequence(last_sequence) {}

    // Opens the socket with a send buffer of `send_buffer` bytes and logs what the system
    // granted; on failure logs why and leaves the sender closed, so no frame is ever sent.
    bool open(int send_buffer);
    void close() { _socket.store(nullptr); }
    bool is_open() const { return _socket.get() != nullptr; }

    // Sends one frame to each subscriber in turn (all its chunks, in order) under the next
    // sequence number. Nothing happens, and no number is used, while closed or without
    // subscribers; a datagram that cannot be sent is skipped. Safe from any thread.
    void send_frame(std::string_view frame_data, std::uint8_t win_id,
                    const std::vector<core::UdpEndpoint>& subscribers);

  private:
    core::SharedRecord<std::shared_ptr<const core::UniqueFd>> _socket;
    std::atomic<std::uint32_t> _sequence;
    std::atomic<bool> _first_frame_logged{false};
};

}  // namespace panelora::streaming
