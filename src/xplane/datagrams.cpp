/*
 * Builds the outgoing X-Plane datagrams in zero-filled buffers and reads the incoming ones. Each
 * encoder writes the header first, then numbers and text at fixed offsets behind it. On receipt,
 * classify_datagram comes first: the two decoders skip the header without checking its letters.
 */
#include "xplane/datagrams.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace panelora::xplane {

namespace {

static_assert(std::endian::native == std::endian::little,
              "datagram encoding assumes a little-endian host");

constexpr std::size_t HEADER_SIZE = 5;

// A zero-filled datagram of `size` bytes that starts with the four letters and a zero byte.
Datagram with_header(std::string_view letters, std::size_t size) {
    // The zero fill supplies the fifth header byte, the padding behind short paths and the end of
    // a command.
    Datagram out(size, 0);
    std::memcpy(out.data(), letters.data(), 4);
    return out;
}

template <typename T>
void put_le(Datagram& out, std::size_t offset, T value) {
    // Copied bytewise because offsets such as 5 are not aligned for a 32-bit value. The caller
    // must have sized the buffer.
    std::memcpy(out.data() + offset, &value, sizeof(T));
}

template <typename T>
T get_le(std::span<const std::uint8_t> in, std::size_t offset) {
    T value;
    std::memcpy(&value, in.data() + offset, sizeof(T));
    return value;
}

bool starts_with(std::span<const std::uint8_t> datagram, std::string_view letters) {
    return datagram.size() >= letters.size() &&
           std::memcmp(datagram.data(), letters.data(), letters.size()) == 0;
}

// Whole records of `size` bytes after the header.
std::size_t record_count(std::span<const std::uint8_t> datagram, std::size_t size) {
    // The size test comes first because the unsigned subtraction would wrap for a short datagram.
    // With 8-byte pairs, 24 bytes give (24 - 5) / 8 = 2, and the last 3 bytes are ignored.
    return datagram.size() <= HEADER_SIZE ? 0 : (datagram.size() - HEADER_SIZE) / size;
}

// Copies as much of `text` as fits into the `field` bytes at `offset`; the rest stays zero.
void put_text(Datagram& out, std::size_t offset, std::string_view text, std::size_t field) {
    std::memcpy(out.data() + offset, text.data(), std::min(text.size(), field));
}

}  // namespace

Datagram encode_rref_request(std::int32_t frequency, std::int32_t id, std::string_view path) {
    Datagram out = with_header("RREF", RREF_REQUEST_SIZE);
    put_le(out, HEADER_SIZE, frequency);
    put_le(out, HEADER_SIZE + 4, id);
    // The layout adds up to 5 + 4 + 4 + 400 = 413 bytes; a path of 400 bytes or more leaves no
    // zero behind it.
    put_text(out, HEADER_SIZE + 8, path, RREF_PATH_FIELD);
    return out;
}

Datagram encode_dref(std::string_view path, float value) {
    Datagram out = with_header("DREF", DREF_SIZE);
    put_le(out, HEADER_SIZE, value);
    put_text(out, HEADER_SIZE + 4, path, DREF_PATH_FIELD);
    return out;
}

Datagram encode_cmnd(std::string_view command) {
    // The extra byte stays zero and terminates the name, so this datagram varies in length.
    Datagram out = with_header("CMND", HEADER_SIZE + command.size() + 1);
    put_text(out, HEADER_SIZE, command, command.size());
    return out;
}

DatagramKind classify_datagram(std::span<const std::uint8_t> datagram) {
    if (starts_with(datagram, "RREF")) {
        return DatagramKind::rref;
    }
    if (starts_with(datagram, "DATA")) {
        return DatagramKind::data;
    }
    // The first byte that is not white space decides; an empty or all-blank datagram ends up as
    // other.
    for (const std::uint8_t byte : datagram) {
        if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f' ||
            byte == '\v') {
            continue;
        }
        return byte == '{' ? DatagramKind::plugin_json : DatagramKind::other;
    }
    return DatagramKind::other;
}

std::vector<RrefValue> decode_rref_reply(std::span<const std::uint8_t> datagram) {
    constexpr std::size_t PAIR_SIZE = 8;
    std::vector<RrefValue> pairs(record_count(datagram, PAIR_SIZE));
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const std::size_t offset = HEADER_SIZE + PAIR_SIZE * k;
        pairs[k] = {get_le<std::int32_t>(datagram, offset), get_le<float>(datagram, offset + 4)};
    }
    return pairs;
}

std::vector<DataRow> decode_data_rows(std::span<const std::uint8_t> datagram) {
    // A row is a 4-byte index and eight 4-byte floats: 4 + 8 * 4 = 36.
    constexpr std::size_t ROW_SIZE = 36;
    std::vector<DataRow> rows(record_count(datagram, ROW_SIZE));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::size_t offset = HEADER_SIZE + ROW_SIZE * r;
        rows[r].index = get_le<std::int32_t>(datagram, offset);
        for (std::size_t v = 0; v < 8; ++v) {
            rows[r].values[v] = get_le<float>(datagram, offset + 4 + 4 * v);
        }
    }
    return rows;
}

}  // namespace panelora::xplane
