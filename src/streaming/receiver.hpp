#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/formats/json.hpp"
#include "core/formats/shared_bytes.hpp"
#include "core/net/sockets.hpp"
#include "core/runtime/state.hpp"
#include "streaming/plugin_stream.hpp"

namespace panelora::streaming {

struct ReceiverOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 49020;
    // Whether X-Plane runs: without it the link only polls.
    std::function<bool()> xplane_running;
    double reconnect_seconds = 2.0;  // after a failure while X-Plane runs
    double poll_seconds = 5.0;       // while X-Plane does not run
};

// The client of the companion plugin's texture service: connects when started, reads the
// plugin's stream on a thread of its own, keeps the latest window list and images, hands every
// frame to a callback, and sends the plugin its command lines.
//
// Threads: the link thread is the only reader of the socket and the only writer of the stream
// fields; any thread may send commands, read the fields (whole old or whole new values, under
// one lock) and start or stop the link. Callbacks run on the link thread and must return quickly.
class PaneloraReceiver {
  public:
    using FrameCallback = std::function<void(const core::SharedBytes& image, int window_id)>;
    using BackgroundCallback = std::function<void(const core::SharedBytes& image)>;
    using WindowsCallback = std::function<void(
        const WindowMap& windows, const std::string& aircraft, const std::string& status)>;
    using AirportCallback = std::function<void(const Json& airport)>;
    using GalleryCallback = std::function<void(long long count)>;

    PaneloraReceiver(core::State& state, ReceiverOptions options = {});
    ~PaneloraReceiver();
    PaneloraReceiver(const PaneloraReceiver&) = delete;
    PaneloraReceiver& operator=(const PaneloraReceiver&) = delete;

    // Starts the link; while it already runs, returns at once and keeps the callback.
    void start(FrameCallback callback = {});
    // Stops the link: unblocks a blocked read and waits up to a second for the thread. The last
    // window list, names and images stay readable.
    void stop();
    // Forgets windows, names and the last image so that the next connection starts afresh.
    void reset();
    // Forgets the last image of every window, so that what a reader finds next is new.
    void clear_images();
    void set_window(int window_id);

    void set_callback(FrameCallback callback);
    void set_bg_callback(BackgroundCallback callback);
    void set_on_windows_detected(WindowsCallback callback);
    void set_on_airport_data(AirportCallback callback);
    void set_on_gallery_start(GalleryCallback callback);
    // Install a callback and return the one it replaces, in one step, so that a borrower (the
    // aircraft export) can give the slot back exactly as it found it.
    FrameCallback exchange_callback(FrameCallback callback);
    GalleryCallback exchange_on_gallery_start(GalleryCallback callback);

    // One command line to the plugin; false while not connected or when the send failed. A line
    // may not hold a line break of its own.
    bool send_command(std::string_view text);
    bool request_texture_id();
    bool rename_window(int window_id, const std::string& new_name);
    // Image quality, a whole number clamped to 1..100; false for a value that is not a number.
    bool set_quality(const Json& quality);
    // Tells the plugin which windows are wanted (REQUESTED_WINDOWS), or, in manual mode, which
    // texture to stream.
    void sync_subscriptions();

    bool running() const { return _running; }
    bool connected() const { return _connected; }
    // Changes with every new connection, so that a reader can tell a link that went down and
    // came back up between two looks from one that stayed up.
    long long connection_serial() const { return _connection_serial; }
    int active_window_id() const { return _active_window_id; }
    long long detected_texture_id() const { return _detected_texture_id; }
    // Before asking for the id again, so that an earlier answer is not taken for the new one.
    void forget_detected_texture_id() { _detected_texture_id = 0; }
    std::string scan_status() const;
    WindowMap windows() const;
    std::map<int, WindowRect> window_rects() const;
    std::pair<int, int> texture_size() const;
    std::string aircraft_name() const;
    std::string texture_name() const;
    core::SharedBytes last_image_data() const;
    std::map<int, core::SharedBytes> window_images() const;
    std::map<int, double> window_fps() const;

  private:
    void _run();
    // One connection: receives from the socket, decodes, applies; throws when the link fails.
    void _session(core::net::NativeSocket fd);
    void _apply(const PluginStreamEvent& event);
    void _apply_header(const StreamHeader& event);
    void _frame_bookkeeping(int window_id, const core::SharedBytes& image);
    void _forget_stream();
    // Waits `seconds` or until stop(); false when stopped.
    bool _wait(double seconds);

    core::State& _state;
    ReceiverOptions _options;

    std::atomic<bool> _running{false};
    std::atomic<bool> _connected{false};
    std::atomic<long long> _connection_serial{0};
    std::atomic<int> _active_window_id{0};
    std::atomic<long long> _detected_texture_id{0};

    std::mutex _thread_mutex;  // start/stop
    std::thread _thread;
    std::mutex _wait_mutex;  // the waits of the link thread and its end
    std::condition_variable _wake;
    bool _thread_finished = true;

    std::mutex _socket_mutex;  // sends and shutdown against the link thread's close
    core::net::UniqueSocket _socket;

    mutable std::mutex _mutex;  // the stream fields and the callbacks below
    std::string _scan_status = "standby";
    WindowMap _windows;
    std::map<int, WindowRect> _rects;
    std::pair<int, int> _texture_size{0, 0};
    std::string _aircraft_name;
    std::string _texture_name;
    core::SharedBytes _last_image_data;
    std::map<int, core::SharedBytes> _window_images;
    std::map<int, double> _window_fps;
    std::map<int, int> _window_fps_count;
    std::map<int, double> _window_fps_last_time;
    long long _image_count = 0;
    double _last_log_time = 0;
    long long _frames_seen = 0;
    FrameCallback _callback;
    BackgroundCallback _bg_callback;
    WindowsCallback _on_windows_detected;
    AirportCallback _on_airport_data;
    GalleryCallback _on_gallery_start;
};

}  // namespace panelora::streaming
