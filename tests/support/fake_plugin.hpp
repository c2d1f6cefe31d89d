#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/formats/json.hpp"
#include "support/sockets.hpp"

namespace panelora::test {

// The companion plugin's texture service on a loopback port (ephemeral unless one is given):
// greets every connection with a header line, records the command lines it receives, and sends
// what a test asks for — frames, heartbeats, text lines, header updates, or deliberately broken
// bytes. A line handler lets a longer-lived stand-in answer the lines as the plugin would.
class FakePlugin {
  public:
    // Connections are numbered from 1 in the order they were accepted.
    using ConnectionId = int;
    using LineHandler = std::function<void(ConnectionId, const std::string& line)>;

    // `on_line`, when given, is called on the connection's reader thread for every line, after
    // it was recorded.
    explicit FakePlugin(Json header = default_header(), std::uint16_t port = 0,
                        LineHandler on_line = {});
    ~FakePlugin();
    FakePlugin(const FakePlugin&) = delete;
    FakePlugin& operator=(const FakePlugin&) = delete;

    static Json default_header();

    std::uint16_t port() const { return _port; }
    // Waits until `count` connections have been accepted in all.
    bool wait_for_connections(int count);
    // Waits until a command line equal to `line` has arrived (on any connection).
    bool wait_for_line(const std::string& line);
    // The most recent lines (a bounded history).
    std::vector<std::string> lines() const;
    // The header the next connection is greeted with.
    void set_header(Json header);

    // Connections whose peer has not closed them.
    std::vector<ConnectionId> open_connections() const;
    // Sends `bytes` whole to one connection: sends from several threads never interleave within
    // a message. False when the connection is gone or the send failed.
    bool send_to(ConnectionId connection, std::string_view bytes);

    // Sends to the newest connection.
    void send_raw(std::string_view bytes);
    void send_frame(std::uint32_t window_id, std::string_view image, std::uint8_t marker = 33);
    static std::string frame(std::uint32_t window_id, std::string_view image,
                             std::uint8_t marker = 33);
    // Closes the newest connection.
    void close_connection();

    // One image of the gallery the plugin offers: its texture id and its bytes.
    struct GalleryImage {
        std::uint32_t texture_id = 0;
        std::string image;
    };
    // From now on answers every gallery scan ("G" or "G+") on the connection it came from, as
    // the plugin does: "GS:" with the count, then one frame per image.
    void set_gallery(std::vector<GalleryImage> images);
    static std::string gallery_start(long long count);

  private:
    struct Connection {
        ConnectionId id = 0;
        UniqueSocket fd;
        std::mutex send_mutex;
        std::atomic<bool> open{true};
        // Set as the reader's very last step: its thread can then be joined without waiting.
        std::atomic<bool> finished{false};
        std::thread reader;
    };

    void _accept_loop();
    void _read_lines(Connection& connection);
    void _answer_gallery(Connection& connection);
    void _reap_finished_readers();  // caller holds _mutex
    std::shared_ptr<Connection> _find(ConnectionId id) const;
    static bool _send_whole(Connection& connection, std::string_view bytes);

    UniqueSocket _listener;
    std::uint16_t _port = 0;
    std::thread _acceptor;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::shared_ptr<Connection>> _connections;
    int _accepted = 0;
    std::vector<std::string> _lines;
    Json _header;
    std::optional<std::vector<GalleryImage>> _gallery;
    const LineHandler _on_line;
    bool _closing = false;
};

}  // namespace panelora::test
