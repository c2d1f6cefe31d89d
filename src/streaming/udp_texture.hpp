#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/sockets.hpp"
#include "core/runtime/shared_record.hpp"
#include "core/runtime/state.hpp"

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
//
// A frame's datagrams are gathered from the chunk headers and the image itself, which is never
// copied. On Linux a frame leaves in one sendmmsg() for all subscribers, and where the system
// offers UDP segmentation offload one message carries many datagrams of a subscriber at once
// (the system cuts them at the chunk size, so the subscriber receives the very same datagrams);
// a send refused as segmented turns the offload off for good and the frame goes again datagram
// by datagram. Windows sends datagram by datagram, each gathered the same way.
class UdpFrameSender {
  public:
    // `last_sequence`: the number used last; the first frame carries the one after it.
    explicit UdpFrameSender(std::uint16_t last_sequence = 0);
    ~UdpFrameSender();
    UdpFrameSender(const UdpFrameSender&) = delete;
    UdpFrameSender& operator=(const UdpFrameSender&) = delete;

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

    // Whether frames leave with segmentation offload (until a send refuses it).
    bool segmenting() const { return _segmenting.load(); }

  private:
    // What one frame's send is built in (the system's message structures), kept from frame to
    // frame.
    struct Scratch;

    // Sends the prepared messages: returns how many, or where a segmented send was refused.
    std::size_t _send_messages(core::net::NativeSocket socket, bool segmented);

    core::SharedRecord<std::shared_ptr<const core::net::UniqueSocket>> _socket;
    std::atomic<std::uint32_t> _sequence;
    std::atomic<bool> _first_frame_logged{false};
    std::atomic<bool> _segmenting{false};
    std::mutex _scratch_mutex;
    std::unique_ptr<Scratch> _scratch;
};

}  // namespace panelora::streaming
