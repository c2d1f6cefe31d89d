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
    Datagram out(size, 0);
    std::memcpy(out.data(), letters.data(), 4);
    return out;
}

template <typename T>
void put_le(Datagram& out, std::size_t offset, T value) {
    std::memcpy(out.data() + offset, &value, sizeof(T));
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
    Datagram out = with_header("CMND", HEADER_SIZE + command.size() + 1);
    put_text(out, HEADER_SIZE, command, command.size());
    return out;
}

}  // namespace panelora::xplane
