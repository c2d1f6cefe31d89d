/*
 * Plays X-Plane's side of the UDP exchange on one socket, in either of two modes. By default the
 * test itself pulls datagrams with the receive functions. After answer_rref() a thread reads the
 * same socket, records the RREF requests and replies to them, while the test looks at the records
 * under the mutex.
 */
#include "support/fake_xplane.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "support/wait.hpp"

namespace panelora::test {

FakeXplane::FakeXplane(std::uint16_t port)
    : _socket(bind_socket(SOCK_DGRAM, port)), _port(local_port(_socket)) {
    // The server sends its subscriptions and their cancellations in bursts of hundreds; a
    // test machine under load reads them late, and the default buffer would drop the end of a
    // burst. The system caps what is asked at its own maximum.
    const int buffer_bytes = 4 << 20;
    ::setsockopt(_socket.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer_bytes),
                 sizeof buffer_bytes);
}

FakeXplane::~FakeXplane() {
    // The loop looks at the flag at least every 20 ms, so the join is short. It has to finish
    // before the socket and the records the thread uses are destroyed.
    _stopping = true;
    if (_responder.joinable()) {
        _responder.join();
    }
}

void FakeXplane::answer_rref(std::map<std::string, float> values) {
    // Set before the thread starts and only read afterwards, so the loop needs no lock for it.
    // Call this once per object: assigning over a std::thread that is still joinable terminates
    // the program.
    _values = std::move(values);
    _responder = std::thread([this] { _answer_loop(); });
}

void FakeXplane::_answer_loop() {
    // 4 bytes "RREF", 1 separator, 4 of frequency, 4 of id and 400 of path make 413; the offsets
    // 5, 9 and 13 below follow from this.
    constexpr std::size_t REQUEST_SIZE = 413;
    while (!_stopping) {
        if (!wait_readable(_socket, std::chrono::milliseconds(20))) {
            continue;
        }
        char datagram[2048];
        sockaddr_in sender{};
        const auto size = test::receive_from(_socket, datagram, sizeof datagram, &sender);
        if (size != static_cast<std::ptrdiff_t>(REQUEST_SIZE) ||
            std::memcmp(datagram, "RREF", 4) != 0) {
            continue;
        }
        RrefRequest request;
        std::memcpy(&request.frequency, datagram + 5, 4);
        std::memcpy(&request.id, datagram + 9, 4);
        // The bound of 400 covers a path that fills its field without a terminating zero.
        request.path.assign(datagram + 13, strnlen(datagram + 13, 400));
        {
            const std::lock_guard lock(_mutex);
            _requests.push_back(request);
            // A frequency of 0 cancels. Subscribing to ids 1 and 2, cancelling 1 and subscribing
            // to 3 leaves 2 and 3 open with a maximum of 2; repeating an open id adds nothing, as
            // the ids form a set.
            if (request.frequency > 0) {
                _open.insert(request.id);
                _max_open = std::max(_max_open, _open.size());
            } else {
                _open.erase(request.id);
            }
        }
        const auto value = _values.find(request.path);
        if (request.frequency > 0 && value != _values.end()) {
            char reply[13] = {'R', 'R', 'E', 'F', ','};
            std::memcpy(reply + 5, &request.id, 4);
            std::memcpy(reply + 9, &value->second, 4);
            test::send_to(_socket, reply, sizeof reply, sender);
        }
    }
}

std::vector<RrefRequest> FakeXplane::rref_requests() const {
    const std::lock_guard lock(_mutex);
    return _requests;
}

std::size_t FakeXplane::max_open_subscriptions() const {
    const std::lock_guard lock(_mutex);
    return _max_open;
}

std::set<std::int32_t> FakeXplane::open_subscriptions() const {
    const std::lock_guard lock(_mutex);
    return _open;
}

std::optional<std::vector<std::uint8_t>> FakeXplane::receive(std::chrono::milliseconds timeout) {
    auto received = receive_from(timeout);
    if (!received) {
        return std::nullopt;
    }
    return std::move(received->bytes);
}

std::optional<FakeXplane::Received> FakeXplane::receive_from(std::chrono::milliseconds timeout) {
    if (!wait_readable(_socket, timeout)) {
        return std::nullopt;
    }
    Received received;
    // Larger than any UDP payload, so nothing is cut off. A size of 0 is an empty datagram and is
    // returned as such, not as a timeout.
    received.bytes.resize(65536);
    sockaddr_in sender{};
    const auto size =
        test::receive_from(_socket, received.bytes.data(), received.bytes.size(), &sender);
    if (size < 0) {
        return std::nullopt;
    }
    received.bytes.resize(static_cast<std::size_t>(size));
    received.sender_port = ntohs(sender.sin_port);
    return received;
}

void FakeXplane::discard_waiting() {
    while (receive(std::chrono::milliseconds(0))) {
    }
}

std::optional<std::string> FakeXplane::receive_command(std::chrono::milliseconds timeout) {
    // One deadline for the whole search: skipped datagrams do not extend it.
    const Deadline deadline(timeout);
    while (deadline.left().count() > 0) {
        const auto datagram = receive(deadline.left());
        if (!datagram) {
            return std::nullopt;
        }
        const std::string bytes(datagram->begin(), datagram->end());
        // The length 5 is given explicitly because the zero would otherwise end the string. For
        // the command "abc" the datagram has 9 bytes, and substr(5, 3) drops the prefix and the
        // final zero.
        if (bytes.size() >= 6 && bytes.compare(0, 5, std::string("CMND\0", 5)) == 0 &&
            bytes.back() == '\0') {
            return bytes.substr(5, bytes.size() - 6);
        }
    }
    return std::nullopt;
}

void FakeXplane::send_to(std::uint16_t port, const std::vector<std::uint8_t>& datagram) {
    // Sent from the fake's own socket, so the receiver sees port() as the source.
    test::send_to(_socket, datagram.data(), datagram.size(), loopback_address(port));
}

}  // namespace panelora::test
