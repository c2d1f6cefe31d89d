#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/unique_fd.hpp"

namespace panelora::test {

// The companion plugin's texture service on an ephemeral loopback port: greets every connection
// with a header line, records the command lines it receives, and sends what a test asks for —
// frames, heartbeats, text lines, header updates, or deliberately broken bytes.
class FakePlugin {
public:
    explicit FakePlugin(Json header = default_header());
    ~FakePlugin();
    FakePlugin(const FakePlugin&) = delete;
    FakePlugin& operator=(const FakePlugin&) = delete;

    static Json default_header();

    std::uint16_t port() const { return _port; }
    // Waits until `count` connections have been accepted in all.
    bool wait_for_connections(int count);
    // Waits until a command line equal to `line` has arrived (on any connection).
    bool wait_for_line(const std::string& line);
    std::vector<std::string> lines() const;
    // The header the next connection is greeted with.
    void set_header(Json header);

    // Sends to the newest connection.
    void send_raw(std::string_view bytes);
    void send_frame(std::uint32_t window_id, std::string_view image, std::uint8_t marker = 33);
    static std::string frame(std::uint32_t window_id, std::string_view image, std::uint8_t marker = 33);
    // Closes the newest connection.
    void close_connection();

private:
    void _accept_loop();
    void _read_lines(int fd);

    core::UniqueFd _listener;
    std::uint16_t _port = 0;
    std::thread _acceptor;
    std::vector<std::thread> _readers;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<core::UniqueFd> _connections;
    std::vector<std::string> _lines;
    Json _header;
    bool _closing = false;
};

}  // namespace panelora::test
