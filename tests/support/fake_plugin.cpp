#include "support/fake_plugin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "core/wire_json.hpp"

namespace panelora::test {

Json FakePlugin::default_header() {
    return Json{{"aircraft", "B738"},
                {"status", "ready"},
                {"width", 2048},
                {"height", 2048},
                {"windows", Json::array({Json{{"id", 1}, {"name", "PFD"}, {"x", 0}, {"y", 512}, {"w", 512}, {"h", 512}},
                                         Json{{"id", 2}, {"name", "ND"}, {"x", 512}, {"y", 512}, {"w", 512}, {"h", 512}}})}};
}

FakePlugin::FakePlugin(Json header) : _listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), _header(std::move(header)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(_listener.get(), 8) != 0 ||
        ::getsockname(_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen for the fake plugin");
    }
    _port = ntohs(address.sin_port);
    _acceptor = std::thread([this] { _accept_loop(); });
}

FakePlugin::~FakePlugin() {
    {
        const std::lock_guard lock(_mutex);
        _closing = true;
        for (const auto& connection : _connections) {
            ::shutdown(connection.get(), SHUT_RDWR);
        }
    }
    ::shutdown(_listener.get(), SHUT_RDWR);
    _acceptor.join();
    for (auto& reader : _readers) {
        reader.join();
    }
}

void FakePlugin::_accept_loop() {
    while (true) {
        const int fd = ::accept4(_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        const std::lock_guard lock(_mutex);
        if (_closing) {
            ::close(fd);
            return;
        }
        // The greeting goes out before a test can send anything else on this connection.
        const std::string greeting = core::to_wire_json(_header) + "\n";
        ::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        _connections.emplace_back(fd);
        _readers.emplace_back([this, fd] { _read_lines(fd); });
        _changed.notify_all();
    }
}

void FakePlugin::_read_lines(int fd) {
    std::string pending;
    char buffer[4096];
    while (true) {
        const auto size = ::recv(fd, buffer, sizeof buffer, 0);
        if (size <= 0) {
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(size));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::lock_guard lock(_mutex);
            _lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
            _changed.notify_all();
        }
    }
}

bool FakePlugin::wait_for_connections(int count) {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, std::chrono::seconds(5),
                             [&] { return static_cast<int>(_connections.size()) >= count; });
}

bool FakePlugin::wait_for_line(const std::string& line) {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, std::chrono::seconds(5),
                             [&] { return std::find(_lines.begin(), _lines.end(), line) != _lines.end(); });
}

std::vector<std::string> FakePlugin::lines() const {
    const std::lock_guard lock(_mutex);
    return _lines;
}

void FakePlugin::set_header(Json header) {
    const std::lock_guard lock(_mutex);
    _header = std::move(header);
}

void FakePlugin::send_raw(std::string_view bytes) {
    int fd = -1;
    {
        const std::lock_guard lock(_mutex);
        if (_connections.empty()) {
            throw std::runtime_error("no connection to send to");
        }
        fd = _connections.back().get();
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto result = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(result);
    }
}

std::string FakePlugin::frame(std::uint32_t window_id, std::string_view image, std::uint8_t marker) {
    std::string bytes(16, '\0');
    bytes[0] = static_cast<char>(marker);
    const auto size = static_cast<std::uint32_t>(image.size());
    std::memcpy(bytes.data() + 2, &window_id, 4);
    std::memcpy(bytes.data() + 8, &size, 4);
    bytes.append(image);
    return bytes;
}

void FakePlugin::send_frame(std::uint32_t window_id, std::string_view image, std::uint8_t marker) {
    send_raw(frame(window_id, image, marker));
}

void FakePlugin::close_connection() {
    const std::lock_guard lock(_mutex);
    if (!_connections.empty()) {
        ::shutdown(_connections.back().get(), SHUT_RDWR);
    }
}

}  // namespace panelora::test
