#pragma once

// The WebSocket framing that the hand-written clients of the fault tests and the benchmarks
// speak (RFC 6455, section 5.2). Header only: the benchmarks include it without the test library.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace panelora::test {

// A client frame's header for a payload of `size` bytes, masked as a client's must be, with a
// mask of zeros (a server takes it like any other, and the payload follows unchanged).
inline std::string client_frame_header(std::uint8_t opcode, std::size_t size, bool final = true) {
    std::string header;
    header += static_cast<char>((final ? 0x80 : 0x00) | opcode);
    if (size < 126) {
        header += static_cast<char>(0x80 | size);
    } else if (size <= 0xFFFF) {
        header += static_cast<char>(0x80 | 126);
        header += static_cast<char>((size >> 8) & 0xFF);
        header += static_cast<char>(size & 0xFF);
    } else {
        header += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            header += static_cast<char>((std::uint64_t{size} >> shift) & 0xFF);
        }
    }
    header.append(4, '\0');
    return header;
}

struct FrameHead {
    std::uint8_t opcode = 0;
    std::size_t header_size = 0;  // the payload starts here
    std::uint64_t payload_size = 0;
};

// The head of the (unmasked, server's) frame at the start of `bytes`, once the whole head has
// arrived; the payload may still be on its way.
inline std::optional<FrameHead> frame_head(std::string_view bytes) {
    if (bytes.size() < 2) {
        return std::nullopt;
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    FrameHead head{static_cast<std::uint8_t>(byte(0) & 0x0F), 2, byte(1) & 0x7FU};
    if (head.payload_size == 126) {
        head.header_size = 4;
    } else if (head.payload_size == 127) {
        head.header_size = 10;
    }
    if (bytes.size() < head.header_size) {
        return std::nullopt;
    }
    if (head.header_size > 2) {
        head.payload_size = 0;
        for (std::size_t i = 2; i < head.header_size; ++i) {
            head.payload_size = (head.payload_size << 8) | byte(i);
        }
    }
    return head;
}

}  // namespace panelora::test
