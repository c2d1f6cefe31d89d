/*
 * Plays the plugin's side of the texture link: one acceptor thread greets each new connection with
 * the current header and gives it a reader thread, which records the lines it receives and passes
 * them on. _mutex guards the connection list, the line history, the header and the gallery, and
 * _changed wakes the waiting calls; each connection has its own send mutex, so that a message goes
 * out undivided. Closing only shuts sockets down, which ends the readers, and their threads are
 * joined later.
 */
#include "support/fake_plugin.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "core/formats/wire_json.hpp"

namespace panelora::test {

namespace {

// Bounds for a long-running stand-in: the line history kept for tests, and the longest line a
// peer may send (anything longer is not a command of this protocol: the connection is dropped).
constexpr std::size_t LINE_HISTORY = 4096;
constexpr std::size_t LONGEST_LINE = 65536;

}  // namespace

Json FakePlugin::default_header() {
    return Json{
        {"aircraft", "B738"},
        {"status", "ready"},
        {"width", 2048},
        {"height", 2048},
        {"windows",
         Json::array(
             {Json{{"id", 1}, {"name", "PFD"}, {"x", 0}, {"y", 512}, {"w", 512}, {"h", 512}},
              Json{{"id", 2}, {"name", "ND"}, {"x", 512}, {"y", 512}, {"w", 512}, {"h", 512}}})}};
}

FakePlugin::FakePlugin(Json header, std::uint16_t port, LineHandler on_line)
    : _header(std::move(header)), _on_line(std::move(on_line)) {
    try {
        _listener = bind_socket(SOCK_STREAM, port, false, /*reuse=*/true);
    } catch (const std::runtime_error&) {
        _listener.reset();
    }
    if (!_listener.valid() || ::listen(_listener.get(), 8) != 0) {
        throw std::runtime_error("cannot listen on TCP port " + std::to_string(port) +
                                 " of 127.0.0.1");
    }
    _port = local_port(_listener);
    // Started last: the thread uses the listener and the lock at once, and a throw above must not
    // leave a running thread behind.
    _acceptor = std::thread([this] { _accept_loop(); });
}

FakePlugin::~FakePlugin() {
    {
        // Setting the flag and shutting the sockets down under one lock leaves no gap: a new
        // connection is either in the list already or the acceptor sees the flag. The lock ends
        // before the joins because the joined threads take it too.
        const std::lock_guard lock(_mutex);
        _closing = true;
        for (const auto& connection : _connections) {
            core::net::shutdown_socket(connection->fd.get());
        }
    }
    // The acceptor sees _closing within one of its waits (Winsock's accept does not return when
    // its listener is shut down).
    _acceptor.join();
    // The acceptor is gone, so the list no longer changes.
    for (const auto& connection : _connections) {
        connection->reader.join();
    }
}

void FakePlugin::_accept_loop() {
    constexpr auto CLOSING_CHECK = std::chrono::milliseconds(20);
    while (true) {
        {
            const std::lock_guard lock(_mutex);
            if (_closing) {
                return;
            }
        }
        if (!wait_readable(_listener, CLOSING_CHECK)) {
            continue;
        }
        UniqueSocket accepted(core::net::accept_socket(_listener.get()));
        if (!accepted.valid()) {
            continue;
        }
        const std::lock_guard lock(_mutex);
        // The flag may have been set during the wait. A connection added now would miss the
        // destructor's shutdown, and joining its reader would hang until the peer closed.
        if (_closing) {
            return;
        }
        _reap_finished_readers();
        auto connection = std::make_shared<Connection>();
        connection->id = ++_accepted;
        connection->fd = std::move(accepted);
        // The greeting goes out before anything else can be sent on this connection.
        const std::string greeting = core::to_wire_json(_header) + "\n";
        _send_whole(*connection, greeting);
        // The reader holds a plain reference, valid because a connection leaves the list only
        // after its reader was joined.
        connection->reader = std::thread([this, &target = *connection] { _read_lines(target); });
        _connections.push_back(std::move(connection));
        _changed.notify_all();
    }
}

void FakePlugin::_reap_finished_readers() {
    // The newest connection stays, closed or not: send_raw and close_connection address it.
    const auto newest = _connections.empty() ? nullptr : _connections.back();
    // Connection 1, once closed, survives the accepting of 2 because it is still the newest, and
    // is removed when 3 is accepted. Only finished readers are joined here, as an unfinished one
    // may need the lock held by the caller.
    std::erase_if(_connections, [&](const std::shared_ptr<Connection>& connection) {
        if (connection == newest || !connection->finished) {
            return false;
        }
        connection->reader.join();
        return true;
    });
}

void FakePlugin::_read_lines(Connection& connection) {
    std::string pending;
    char buffer[4096];
    while (true) {
        const auto size = core::net::receive_bytes(connection.fd.get(), buffer, sizeof buffer, 0);
        if (size <= 0) {
            break;
        }
        // Bytes arrive in arbitrary pieces: "S6\nO7\nQ" yields two lines and leaves "Q" for the
        // next read. What is unterminated when the peer closes is not recorded.
        pending.append(buffer, static_cast<std::size_t>(size));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            {
                const std::lock_guard lock(_mutex);
                if (_lines.size() >= LINE_HISTORY) {
                    _lines.erase(_lines.begin(), _lines.begin() + LINE_HISTORY / 2);
                }
                _lines.push_back(line);
                _changed.notify_all();
            }
            // Outside the lock, because the answer locks it again and a handler may call
            // send_to().
            if (line == "G" || line == "G+") {
                _answer_gallery(connection);
            }
            if (_on_line) {
                _on_line(connection.id, line);
            }
        }
        if (pending.size() > LONGEST_LINE) {
            core::net::shutdown_socket(connection.fd.get());
            break;
        }
    }
    connection.open = false;
    connection.finished = true;
}

bool FakePlugin::wait_for_connections(int count) {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, std::chrono::seconds(5), [&] { return _accepted >= count; });
}

// Looks through the whole kept history, so a line that came before the call counts at once; gives
// false after five seconds.
bool FakePlugin::wait_for_line(const std::string& line) {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, std::chrono::seconds(5), [&] {
        return std::find(_lines.begin(), _lines.end(), line) != _lines.end();
    });
}

std::vector<std::string> FakePlugin::lines() const {
    const std::lock_guard lock(_mutex);
    return _lines;
}

void FakePlugin::set_header(Json header) {
    const std::lock_guard lock(_mutex);
    _header = std::move(header);
}

std::vector<FakePlugin::ConnectionId> FakePlugin::open_connections() const {
    const std::lock_guard lock(_mutex);
    std::vector<ConnectionId> ids;
    for (const auto& connection : _connections) {
        if (connection->open) {
            ids.push_back(connection->id);
        }
    }
    return ids;
}

std::shared_ptr<FakePlugin::Connection> FakePlugin::_find(ConnectionId id) const {
    const std::lock_guard lock(_mutex);
    for (const auto& connection : _connections) {
        if (connection->id == id) {
            // The shared pointer keeps the connection alive after the lock is gone, even if it is
            // reaped meanwhile.
            return connection;
        }
    }
    return nullptr;
}

bool FakePlugin::_send_whole(Connection& connection, std::string_view bytes) {
    const std::lock_guard lock(connection.send_mutex);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto result = core::net::send_bytes(connection.fd.get(), bytes.data() + sent,
                                                  bytes.size() - sent, core::net::NO_SIGNAL);
        if (result <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(result);
    }
    return true;
}

bool FakePlugin::send_to(ConnectionId id, std::string_view bytes) {
    const auto connection = _find(id);
    return connection && connection->open && _send_whole(*connection, bytes);
}

void FakePlugin::send_raw(std::string_view bytes) {
    std::shared_ptr<Connection> newest;
    {
        const std::lock_guard lock(_mutex);
        if (_connections.empty()) {
            throw std::runtime_error("no connection to send to");
        }
        newest = _connections.back();
    }
    // Sent without _mutex: a send can block on a slow peer, and the readers need the lock to
    // record lines.
    _send_whole(*newest, bytes);
}

std::string FakePlugin::frame(std::uint32_t window_id, std::string_view image,
                              std::uint8_t marker) {
    // Marker in byte 0, window id in bytes 2 to 5, image size in bytes 8 to 11, both in the
    // machine's own byte order; the rest stays zero.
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

void FakePlugin::set_gallery(std::vector<GalleryImage> images) {
    const std::lock_guard lock(_mutex);
    _gallery = std::move(images);
}

std::string FakePlugin::gallery_start(long long count) {
    return "GS:" + std::to_string(count) + "\n";
}

void FakePlugin::_answer_gallery(Connection& connection) {
    std::optional<std::vector<GalleryImage>> gallery;
    {
        const std::lock_guard lock(_mutex);
        gallery = _gallery;
    }
    if (!gallery) {
        return;
    }
    // Built as one string and sent whole, so no other send lands between the count and its frames.
    // An empty gallery still answers GS:0, an unset one nothing.
    std::string answer = gallery_start(static_cast<long long>(gallery->size()));
    for (const GalleryImage& image : *gallery) {
        answer += frame(image.texture_id, image.image);
    }
    _send_whole(connection, answer);
}

void FakePlugin::close_connection() {
    const std::lock_guard lock(_mutex);
    if (!_connections.empty()) {
        // The descriptor stays open for the reader, whose receive then ends; the entry stays in
        // the list as the newest until another is accepted.
        core::net::shutdown_socket(_connections.back()->fd.get());
    }
}

}  // namespace panelora::test
