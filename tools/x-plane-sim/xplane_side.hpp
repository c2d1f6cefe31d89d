#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "xplane/datagrams.hpp"

namespace panelora::sim {

// X-Plane's side of its UDP interface: the requests it reads and the replies it writes. The
// server's side lives in xplane/datagrams; each side decodes what the other encodes.

struct RrefRequest {
    std::int32_t frequency;
    std::int32_t id;
    std::string path;
};
std::optional<RrefRequest> decode_rref_request(std::span<const std::uint8_t> datagram);

struct DrefWrite {
    float value;
    std::string path;
};
std::optional<DrefWrite> decode_dref(std::span<const std::uint8_t> datagram);

// The command of a CMND datagram (up to its first zero byte).
std::optional<std::string> decode_cmnd(std::span<const std::uint8_t> datagram);

// The data-output rows a DSEL (select) or USEL (unselect) datagram names.
std::optional<std::vector<std::int32_t>> decode_row_selection(
    std::span<const std::uint8_t> datagram, const char* letters);

// An RREF reply with the given pairs, headed "RREF," as X-Plane 11 and 12 send it.
xplane::Datagram encode_rref_reply(std::span<const xplane::RrefValue> pairs);

// A DATA datagram with the given rows, headed "DATA*".
xplane::Datagram encode_data_rows(std::span<const xplane::DataRow> rows);

// Paths arrive from the network: shown with anything but printable ASCII as \xNN.
std::string printable(std::string_view text);

}  // namespace panelora::sim
