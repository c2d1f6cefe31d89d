#include "streaming/udp_texture.hpp"

#if !defined(_WIN32)
#include <netinet/udp.h>
#include <sys/uio.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/runtime/logger.hpp"

namespace panelora::streaming {

namespace {

constexpr std::size_t CHUNK_SIZE = UDP_CHUNK_HEADER_SIZE + UDP_CHUNK_MAX_PAYLOAD;
// Datagrams one segmented message carries: all of them, headers included, within an IPv4
// datagram's 64 KiB, and well under the system's limit of segments per send.
constexpr std::size_t SEGMENTS_PER_MESSAGE = 46;
// Messages one sendmmsg() takes at most.
constexpr std::size_t MESSAGES_PER_CALL = 1024;

// How many chunks a frame of `size` bytes is cut into (0 for a heartbeat).
std::size_t chunk_count(std::size_t size) {
    return std::min((size + UDP_CHUNK_MAX_PAYLOAD - 1) / UDP_CHUNK_MAX_PAYLOAD, UDP_MAX_CHUNKS);
}

std::array<unsigned char, UDP_CHUNK_HEADER_SIZE> chunk_header(std::uint32_t frame_seq,
                                                              std::size_t index, std::size_t count,
                                                              std::uint8_t win_id) {
    return {static_cast<unsigned char>((frame_seq >> 8) & 0xFF),
            static_cast<unsigned char>(frame_seq & 0xFF),
            static_cast<unsigned char>(index),
            static_cast<unsigned char>(count),
            win_id,
            0};
}

}  // namespace

std::vector<std::string> chunk_frame(std::string_view frame_data, std::uint8_t win_id,
                                     std::uint32_t frame_seq) {
    const std::size_t total = chunk_count(frame_data.size());
    const auto header = [&](std::size_t index, std::size_t count) {
        const auto bytes = chunk_header(frame_seq, index, count, win_id);
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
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

#if defined(_WIN32)
// One datagram: its pieces (header and payload) and where it goes.
struct UdpFrameSender::Scratch {
    std::vector<std::array<unsigned char, UDP_CHUNK_HEADER_SIZE>> headers;
    std::vector<WSABUF> pieces;
    std::vector<sockaddr_in> targets;
};
namespace {
WSABUF piece(void* data, std::size_t size) {
    return {static_cast<ULONG>(size), static_cast<char*>(data)};
}
}  // namespace
#else
struct UdpFrameSender::Scratch {
    std::vector<std::array<unsigned char, UDP_CHUNK_HEADER_SIZE>> headers;
    std::vector<iovec> pieces;
    std::vector<sockaddr_in> targets;
    std::vector<mmsghdr> messages;
};
namespace {
iovec piece(void* data, std::size_t size) {
    return {data, size};
}
}  // namespace
#endif

UdpFrameSender::UdpFrameSender(std::uint16_t last_sequence)
    : _sequence(last_sequence), _scratch(std::make_unique<Scratch>()) {}

UdpFrameSender::~UdpFrameSender() = default;

bool UdpFrameSender::open(int send_buffer) {
    core::net::UniqueSocket socket(core::net::open_socket(AF_INET, SOCK_DGRAM));
    int granted = 0;
    socklen_t length = sizeof granted;
    if (!socket.valid() ||
        ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF,
                     reinterpret_cast<const char*>(&send_buffer), sizeof send_buffer) != 0 ||
        ::getsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&granted),
                     &length) != 0) {
        core::log("[UDP-Tex] Failed to create sender socket: ", core::net::last_error_text());
        close();
        return false;
    }
#if defined(_WIN32)
    _segmenting = false;
#else
    // Datagrams up to the chunk size leave as they are; longer sends are cut at it.
    const int segment = static_cast<int>(CHUNK_SIZE);
    _segmenting = ::setsockopt(socket.get(), SOL_UDP, UDP_SEGMENT, &segment, sizeof segment) == 0;
#endif
    _socket.store(std::make_shared<const core::net::UniqueSocket>(std::move(socket)));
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

    const std::lock_guard lock(_scratch_mutex);
    auto& targets = _scratch->targets;
    auto& headers = _scratch->headers;
    auto& pieces = _scratch->pieces;
    targets.clear();
    for (const core::UdpEndpoint& subscriber : subscribers) {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(subscriber.port);
        if (::inet_pton(AF_INET, subscriber.address.c_str(), &target.sin_addr) == 1) {
            targets.push_back(target);
        }
    }
    // Every subscriber gets the same datagrams: the header and the image's bytes of each chunk,
    // gathered in place (a heartbeat is one header alone).
    const std::size_t count = chunk_count(frame_data.size());
    const std::size_t chunks = std::max<std::size_t>(count, 1);
    headers.resize(chunks);
    pieces.resize(2 * chunks);
    for (std::size_t index = 0; index < chunks; ++index) {
        headers[index] = chunk_header(sequence, index, count, win_id);
        const std::size_t offset = std::min(index * UDP_CHUNK_MAX_PAYLOAD, frame_data.size());
        const std::size_t payload = std::min(UDP_CHUNK_MAX_PAYLOAD, frame_data.size() - offset);
        pieces[2 * index] = piece(headers[index].data(), UDP_CHUNK_HEADER_SIZE);
        pieces[2 * index + 1] = piece(const_cast<char*>(frame_data.data() + offset), payload);
    }
#if defined(_WIN32)
    for (const sockaddr_in& target : targets) {
        for (std::size_t index = 0; index < chunks; ++index) {
            DWORD sent = 0;
            // A datagram that cannot be sent is skipped.
            ::WSASendTo(socket->get(), &pieces[2 * index], 2, &sent, 0,
                        reinterpret_cast<const sockaddr*>(&target), sizeof target, nullptr,
                        nullptr);
        }
    }
#else
    auto& messages = _scratch->messages;
    std::size_t first_target = 0;
    for (const bool segmented : {_segmenting.load(), false}) {
        // Segmented, a message takes a run of whole chunks (only the frame's last may be short);
        // otherwise one chunk.
        const std::size_t per_message = segmented ? SEGMENTS_PER_MESSAGE : 1;
        const std::size_t per_target = (chunks + per_message - 1) / per_message;
        messages.clear();
        for (std::size_t target = first_target; target < targets.size(); ++target) {
            for (std::size_t first = 0; first < chunks; first += per_message) {
                mmsghdr& message = messages.emplace_back();
                message.msg_hdr.msg_name = &targets[target];
                message.msg_hdr.msg_namelen = sizeof(sockaddr_in);
                message.msg_hdr.msg_iov = &pieces[2 * first];
                message.msg_hdr.msg_iovlen = 2 * std::min(per_message, chunks - first);
            }
        }
        const std::size_t refused = _send_messages(socket->get(), segmented);
        if (refused == messages.size()) {
            return;
        }
        // The subscriber whose message was refused gets its frame again, datagram by datagram
        // (chunks it already has carry their index), and so do those after it.
        core::log("[UDP-Tex] Segmentation offload refused (", std::strerror(errno),
                  "); sending datagram by datagram");
        first_target += refused / per_target;
        _segmenting = false;
        const int off = 0;
        ::setsockopt(socket->get(), SOL_UDP, UDP_SEGMENT, &off, sizeof off);
    }
#endif
}

std::size_t UdpFrameSender::_send_messages(core::net::NativeSocket socket, bool segmented) {
#if defined(_WIN32)
    (void)socket;
    (void)segmented;
    return 0;
#else
    auto& messages = _scratch->messages;
    std::size_t next = 0;
    while (next < messages.size()) {
        const auto batch =
            static_cast<unsigned>(std::min(messages.size() - next, MESSAGES_PER_CALL));
        const int sent = ::sendmmsg(socket, messages.data() + next, batch, 0);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && segmented && (errno == EINVAL || errno == EIO)) {
            return next;
        }
        // A datagram (or a run of them) that fails is skipped.
        next += sent > 0 ? static_cast<std::size_t>(sent) : 1;
    }
    return next;
#endif
}

}  // namespace panelora::streaming
