#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace panelora::xplane {

// Byte layouts of X-Plane's UDP interface. Little-endian throughout; every datagram starts with
// four letters and one more byte (sent as zero, ignored on receipt).

inline constexpr std::size_t RREF_REQUEST_SIZE = 413;
inline constexpr std::size_t RREF_PATH_FIELD = 400;
inline constexpr std::size_t DREF_SIZE = 509;
inline constexpr std::size_t DREF_PATH_FIELD = 500;

using Datagram = std::vector<std::uint8_t>;

// Subscribe: X-Plane then sends the dataref `frequency` times a second under `id`. A path longer
// than its 400-byte field is cut.
Datagram encode_rref_request(std::int32_t frequency, std::int32_t id, std::string_view path);

// Write one dataref; the value travels as a 32-bit float.
Datagram encode_dref(std::string_view path, float value);

// Run one command.
Datagram encode_cmnd(std::string_view command);

}  // namespace panelora::xplane
