#pragma once

#include <array>
#include <cstdint>
#include <span>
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

enum class DatagramKind { rref, data, plugin_json, other };

// What arrived on the X-Plane port: by its first four letters, or a JSON object from the
// companion plugin (first character other than white space "{").
DatagramKind classify_datagram(std::span<const std::uint8_t> datagram);

struct RrefValue {
    std::int32_t id;
    float value;
    bool operator==(const RrefValue&) const = default;
};

// The (id, value) pairs of an RREF reply: as many whole pairs as follow the five header bytes
// (X-Plane sends "RREF," or "RREF\0"; the fifth byte is ignored).
std::vector<RrefValue> decode_rref_reply(std::span<const std::uint8_t> datagram);

struct DataRow {
    std::int32_t index;
    std::array<float, 8> values;
    bool operator==(const DataRow&) const = default;
};

// The rows of a DATA datagram: as many whole 36-byte rows as follow the header.
std::vector<DataRow> decode_data_rows(std::span<const std::uint8_t> datagram);

}  // namespace panelora::xplane
