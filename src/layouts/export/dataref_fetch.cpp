/*
 * Reads a list of dataref values once from X-Plane by subscribing to them over UDP in batches and
 * collecting the replies. A name's position in the list determines its request id, and the
 * listening loop turns the id in a reply back into that name. One socket serves all batches, and
 * each batch is cancelled before the next is subscribed. The socket helpers signal failures by
 * throwing; the listening loop and the outermost function turn these into log lines and keep the
 * values already collected.
 */
#include "layouts/export/dataref_fetch.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "core/net/sockets.hpp"
#include "core/runtime/logger.hpp"
#include "xplane/datagrams.hpp"

namespace panelora::layouts {

namespace {

// Added to a name's index to form its id: the names at 0, 1 and 2 use 10000, 10001 and 10002.
constexpr std::int32_t FIRST_ID = 10000;
constexpr std::int32_t FETCH_FREQUENCY = 5;
constexpr std::size_t MAX_DATAGRAM = 16384;
constexpr std::chrono::milliseconds STOP_CHECK{100};

using Clock = std::chrono::steady_clock;

class FetchSocket {
  public:
    FetchSocket(const std::string& ip, std::uint16_t port)
        : _socket(core::net::open_socket(AF_INET, SOCK_DGRAM)) {
        _target.sin_family = AF_INET;
        _target.sin_port = htons(port);
        if (!_socket.valid()) {
            throw_errno("Cannot open a socket");
        }
        // Only a numeric IPv4 address passes; a host name such as "localhost" is not resolved and
        // throws here.
        if (::inet_pton(AF_INET, ip.c_str(), &_target.sin_addr) != 1) {
            throw std::runtime_error("Not an IPv4 address: " + ip);
        }
    }

    void send(const xplane::Datagram& datagram) {
        if (core::net::send_datagram(_socket.get(), reinterpret_cast<const char*>(datagram.data()),
                                     datagram.size(), _target) < 0) {
            throw_errno("Cannot send to X-Plane");
        }
    }

    // The next datagram within `timeout`; empty on silence.
    std::vector<std::uint8_t> receive(std::chrono::milliseconds timeout) {
        core::net::PollEntry ready{_socket.get(), POLLIN, 0};
        // Clamped at 0 because poll takes a negative timeout as waiting without end.
        const int polled = core::net::poll_sockets(
            &ready, 1, static_cast<int>(std::max<long long>(timeout.count(), 0)));
        if (polled < 0) {
            throw_errno("Cannot wait for X-Plane");
        }
        if (polled == 0) {
            return {};
        }
        std::vector<std::uint8_t> datagram(MAX_DATAGRAM);
        const auto size = core::net::receive_bytes(
            _socket.get(), reinterpret_cast<char*>(datagram.data()), datagram.size(), 0);
        if (size < 0) {
            throw_errno("Cannot receive from X-Plane");
        }
        // A zero-length datagram also leaves the vector empty, so the caller cannot tell it from
        // silence.
        datagram.resize(static_cast<std::size_t>(size));
        return datagram;
    }

  private:
    // Call it directly after the failing socket call, before another call can replace the last
    // error.
    [[noreturn]] static void throw_errno(const std::string& what) {
        throw std::runtime_error(what + ": " + core::net::last_error_text());
    }

    core::net::UniqueSocket _socket;
    sockaddr_in _target{};
};

bool stopping(const DatarefFetchOptions& options) {
    return options.stop != nullptr && options.stop->load();
}

// Listens for the batch's values; ends at the deadline, after a silence, on a stop, or on the
// first receive failure (which it reports).
void listen_for_values(FetchSocket& socket, const std::vector<std::string>& names, Json& values,
                       const DatarefFetchOptions& options) {
    const auto deadline = Clock::now() + options.listen;
    auto silence_ends = Clock::now() + options.silence;
    while (!stopping(options)) {
        const auto now = Clock::now();
        // With the defaults, no reply at all ends the wait at 500 ms. A datagram at 400 ms moves
        // the silence end to 900 ms, and one at 700 ms moves it to 1200 ms, where the fixed
        // deadline of 1000 ms wins.
        const auto until = std::min(deadline, silence_ends);
        if (now >= until) {
            return;
        }
        // Waited in slices, so that a stop is seen soon even while X-Plane says nothing.
        const auto wait =
            std::min(std::chrono::duration_cast<std::chrono::milliseconds>(until - now) +
                         std::chrono::milliseconds(1),
                     STOP_CHECK);
        std::vector<std::uint8_t> datagram;
        try {
            datagram = socket.receive(wait);
        } catch (const std::exception& error) {
            core::log("[ExportManager] ", error.what());
            return;
        }
        if (datagram.empty()) {
            continue;
        }
        // Any datagram restarts the silence, even one that is not an RREF reply and is skipped
        // next.
        silence_ends = Clock::now() + options.silence;
        if (datagram.size() < 4 || std::memcmp(datagram.data(), "RREF", 4) != 0) {
            continue;
        }
        for (const xplane::RrefValue& pair : xplane::decode_rref_reply(datagram)) {
            // The range covers the whole list rather than this batch, so a late reply from an
            // earlier batch still finds its name: id 10102 gives index 102. Ids outside the list
            // are dropped.
            const long long index = static_cast<long long>(pair.id) - FIRST_ID;
            if (index >= 0 && index < static_cast<long long>(names.size())) {
                values[names[static_cast<std::size_t>(index)]] = static_cast<double>(pair.value);
            }
        }
    }
}

}  // namespace

Json fetch_dataref_values(const std::vector<std::string>& names,
                          const DatarefFetchOptions& options) {
    Json values = Json::object();
    // A batch size of 0 would never advance the loop below.
    const std::size_t batch_size = std::max<std::size_t>(options.batch_size, 1);
    try {
        FetchSocket socket(options.xplane_ip, options.xplane_port);
        for (std::size_t first = 0; first < names.size() && !stopping(options);
             first += batch_size) {
            const std::size_t end = std::min(first + batch_size, names.size());
            if (options.on_batch) {
                options.on_batch(first, names.size());
            }
            // Subscribing and cancelling share this loop, so both use the same ids for the same
            // names.
            const auto request = [&](std::int32_t frequency) {
                for (std::size_t i = first; i < end; ++i) {
                    socket.send(xplane::encode_rref_request(
                        frequency, FIRST_ID + static_cast<std::int32_t>(i), names[i]));
                }
            };
            try {
                // Inside the inner try because sending can fail partway, when some names are
                // already subscribed.
                request(FETCH_FREQUENCY);
                listen_for_values(socket, names, values, options);
            } catch (...) {
                request(0);  // never leave X-Plane streaming values nobody reads
                throw;
            }
            // Also reached after a stop or a receive failure, since listen_for_values returns
            // normally in both cases.
            request(0);
        }
    } catch (const std::exception& error) {
        core::log("[ExportManager] Fetching dataref values failed: ", error.what());
    }
    return values;
}

}  // namespace panelora::layouts
