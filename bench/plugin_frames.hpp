#pragma once

// The plugin side of display streaming for load drivers: a header of some windows (four unless
// told) and a pacer that sends one frame of each window 60 times a second through the fake
// plugin.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/formats/json.hpp"
#include "support/fake_plugin.hpp"

namespace panelora::bench {

constexpr int WINDOWS = 4;
constexpr int FRAMES_PER_SECOND = 60;
constexpr std::size_t IMAGE_BYTES = 200 * 1000;

inline Json window_header(int count) {
    Json windows = Json::array();
    for (int id = 1; id <= count; ++id) {
        windows.push_back({{"id", id},
                           {"name", "W" + std::to_string(id)},
                           {"x", 0},
                           {"y", 0},
                           {"w", 512},
                           {"h", 512}});
    }
    return {{"aircraft", "B738"},
            {"status", "ready"},
            {"width", 2048},
            {"height", 2048},
            {"windows", windows}};
}

inline Json four_window_header() {
    return window_header(WINDOWS);
}

// Every 1/60 s (on an absolute schedule, so late ticks do not drift) one frame of each window.
// The images are random bytes; their content is not looked at on the way.
class FramePacer {
  public:
    explicit FramePacer(test::FakePlugin& plugin, int windows = WINDOWS,
                        std::size_t image_bytes = IMAGE_BYTES)
        : _plugin(plugin) {
        std::mt19937 random(7);
        for (int id = 1; id <= windows; ++id) {
            std::string image(image_bytes, '\0');
            std::generate(image.begin(), image.end(), [&] { return static_cast<char>(random()); });
            _frames.push_back(test::FakePlugin::frame(static_cast<std::uint32_t>(id), image));
        }
        _thread = std::thread([this] { _run(); });
    }
    ~FramePacer() {
        _stopping = true;
        _thread.join();
    }
    FramePacer(const FramePacer&) = delete;
    FramePacer& operator=(const FramePacer&) = delete;

    long frames_sent() const { return _sent; }

  private:
    void _run() {
        using Clock = std::chrono::steady_clock;
        const auto period = std::chrono::nanoseconds(1'000'000'000 / FRAMES_PER_SECOND);
        auto next = Clock::now();
        while (!_stopping) {
            for (const std::string& frame : _frames) {
                _plugin.send_raw(frame);
                ++_sent;
            }
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    test::FakePlugin& _plugin;
    std::vector<std::string> _frames;
    std::atomic<bool> _stopping = false;
    std::atomic<long> _sent = 0;
    std::thread _thread;
};

}  // namespace panelora::bench
