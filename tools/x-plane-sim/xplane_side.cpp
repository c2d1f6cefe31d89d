/*
 * Turns the raw bytes of client requests into structs and builds the RREF and DATA datagrams that
 * answer them. Each decoder first checks the header letters and the length it needs, then reads
 * fields at fixed offsets; a failed check gives nullopt, so a caller can try one decoder after
 * another on the same bytes.
 */
#include "xplane_side.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace panelora::sim {

namespace {

constexpr std::size_t HEADER_SIZE = 5;

// Compares only four letters of the five-byte header; the fifth byte may be anything, so "RREF"
// followed by a zero or by a comma matches.
bool headed(std::span<const std::uint8_t> datagram, const char* letters) {
    return datagram.size() >= HEADER_SIZE && std::memcmp(datagram.data(), letters, 4) == 0;
}

template <typename T>
T read_le(std::span<const std::uint8_t> in, std::size_t offset) {
    T value;
    // Copied rather than cast, since fields start at offset 5 and are not aligned; the caller must
    // have checked that the bytes exist.
    std::memcpy(&value, in.data() + offset, sizeof(T));
    return value;
}

// The text of a zero-padded field: up to its first zero byte.
std::string field_text(std::span<const std::uint8_t> in, std::size_t offset, std::size_t width) {
    const auto begin = in.begin() + static_cast<std::ptrdiff_t>(offset);
    // The datagram may end before the field does. The offset must not exceed in.size(), or the
    // subtraction wraps around.
    const auto end = begin + static_cast<std::ptrdiff_t>(std::min(width, in.size() - offset));
    return std::string(begin, std::find(begin, end, std::uint8_t{0}));
}

xplane::Datagram headed_datagram(const char* letters, std::size_t body) {
    xplane::Datagram out(HEADER_SIZE + body, 0);
    std::memcpy(out.data(), letters, 5);
    return out;
}

}  // namespace

std::optional<RrefRequest> decode_rref_request(std::span<const std::uint8_t> datagram) {
    // Two 4-byte integers must follow the header, 13 bytes in all; at exactly 13 the path comes
    // out empty.
    if (!headed(datagram, "RREF") || datagram.size() < HEADER_SIZE + 8) {
        return std::nullopt;
    }
    return RrefRequest{read_le<std::int32_t>(datagram, HEADER_SIZE),
                       read_le<std::int32_t>(datagram, HEADER_SIZE + 4),
                       field_text(datagram, HEADER_SIZE + 8, xplane::RREF_PATH_FIELD)};
}

std::optional<DrefWrite> decode_dref(std::span<const std::uint8_t> datagram) {
    if (!headed(datagram, "DREF") || datagram.size() < HEADER_SIZE + 5) {
        return std::nullopt;
    }
    return DrefWrite{read_le<float>(datagram, HEADER_SIZE),
                     field_text(datagram, HEADER_SIZE + 4, xplane::DREF_PATH_FIELD)};
}

std::optional<std::string> decode_cmnd(std::span<const std::uint8_t> datagram) {
    if (!headed(datagram, "CMND") || datagram.size() == HEADER_SIZE) {
        return std::nullopt;
    }
    return field_text(datagram, HEADER_SIZE, datagram.size() - HEADER_SIZE);
}

std::optional<std::vector<std::int32_t>> decode_row_selection(
    std::span<const std::uint8_t> datagram, const char* letters) {
    if (!headed(datagram, letters)) {
        return std::nullopt;
    }
    // Leftover bytes are dropped: a 15-byte datagram has 10 after the header and gives two rows.
    std::vector<std::int32_t> rows((datagram.size() - HEADER_SIZE) / 4);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        rows[k] = read_le<std::int32_t>(datagram, HEADER_SIZE + 4 * k);
    }
    return rows;
}

xplane::Datagram encode_rref_reply(std::span<const xplane::RrefValue> pairs) {
    xplane::Datagram out = headed_datagram("RREF,", 8 * pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        std::memcpy(out.data() + HEADER_SIZE + 8 * k, &pairs[k].id, 4);
        std::memcpy(out.data() + HEADER_SIZE + 8 * k + 4, &pairs[k].value, 4);
    }
    return out;
}

xplane::Datagram encode_data_rows(std::span<const xplane::DataRow> rows) {
    // A row takes 36 bytes, a 4-byte index and eight 4-byte floats, so a single-row datagram is 41
    // bytes long.
    xplane::Datagram out = headed_datagram("DATA*", 36 * rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::memcpy(out.data() + HEADER_SIZE + 36 * r, &rows[r].index, 4);
        std::memcpy(out.data() + HEADER_SIZE + 36 * r + 4, rows[r].values.data(), 32);
    }
    return out;
}

std::string printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so \x0a in the output can only stand for a real newline
        // byte, not for those four characters in the input.
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            shown += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        }
    }
    return shown;
}

}  // namespace panelora::sim
