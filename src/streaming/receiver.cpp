/*
 * Runs one background thread that connects to the plugin over TCP, passes what it receives through
 * a PluginStreamDecoder and turns the resulting events into stored fields and callbacks. Failures
 * travel as exceptions from _apply() and _session() up to _run(), which clears the stream's
 * fields, reports "standby", waits and connects again. Commands go out on the same socket from
 * whichever thread calls send_command(), under _socket_mutex. _mutex guards the fields and the
 * callbacks, which are copied under it and called after it is released; _wait_mutex serves the
 * thread's sleeps and its finished flag; _thread_mutex keeps start() and stop() apart.
 */
#include "streaming/receiver.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>
#include <utility>
#include <variant>

#include "core/formats/rounding.hpp"
#include "core/formats/text.hpp"
#include "core/platform/process_probes.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::streaming {

namespace {

// Frames with this id go to the background callback instead of the frame callback, but are stored
// and counted like the others.
constexpr int BACKGROUND_WINDOW = 255;

// A failure of the connection; `error_number` is set when the system reported one. `orderly`:
// the plugin closed the connection between messages, an ordinary end rather than a failure.
struct LinkFailure : std::runtime_error {
    explicit LinkFailure(const std::string& what, int error = 0, bool orderly_end = false)
        : std::runtime_error(what), error_number(error), orderly(orderly_end) {}
    int error_number;
    bool orderly;
};

// The returned copy is complete before the guard unlocks, so a caller never sees a half-written
// field and can use the copy without the lock.
template <typename T>
T copy_locked(std::mutex& mutex, const T& field) {
    const std::lock_guard lock(mutex);
    return field;
}

template <typename T>
void store_locked(std::mutex& mutex, T& field, T value) {
    const std::lock_guard lock(mutex);
    field = std::move(value);
}

// Hands back the old value in the same locked step, so no other thread can slip a store in
// between.
template <typename T>
T exchange_locked(std::mutex& mutex, T& field, T value) {
    const std::lock_guard lock(mutex);
    return std::exchange(field, std::move(value));
}

}  // namespace

PaneloraReceiver::PaneloraReceiver(core::State& state, ReceiverOptions options)
    : _state(state), _options(std::move(options)) {
    // _run() calls this probe without testing it, so it must hold something; options that bring
    // their own probe keep it.
    if (!_options.xplane_running) {
        _options.xplane_running = core::is_xplane_running;
    }
}

// stop() waits a limited time, so this join is what guarantees that the thread no longer uses the
// object. stop() has released _thread_mutex by then, so it can be taken again. The object must not
// be destroyed from one of its own callbacks: the link thread cannot join itself.
PaneloraReceiver::~PaneloraReceiver() {
    stop();
    const std::lock_guard lock(_thread_mutex);
    if (_thread.joinable()) {
        _thread.join();
    }
}

void PaneloraReceiver::start(FrameCallback callback) {
    const std::lock_guard lock(_thread_mutex);
    // While the link runs, a second start() changes nothing, and the callback passed to it is
    // dropped; set_callback() replaces one on a running link.
    if (_running) {
        return;
    }
    if (_thread.joinable()) {
        _thread.join();  // a previous link still finishing its last read
    }
    if (callback) {
        set_callback(std::move(callback));
    }
    // Set after the join above: an old thread that saw the flag true again would carry on instead
    // of ending.
    _running = true;
    {
        const std::lock_guard wait_lock(_wait_mutex);
        // Cleared before the new thread exists, so that the next stop() waits for this thread and
        // is not satisfied by the flag the previous one left.
        _thread_finished = false;
    }
    _thread = std::thread([this] { _run(); });
    core::debug("[PaneloraReceiver] Started connecting to ", _options.host, ":", _options.port);
}

// Asks the link to end and waits at most one second for it. A thread that takes longer, for
// example inside connect(), stays joinable and is joined by the next start() or the destructor.
// Called from a callback on the link thread, it uses up the whole second, as that thread cannot
// finish meanwhile.
void PaneloraReceiver::stop() {
    const std::lock_guard lock(_thread_mutex);
    _running = false;
    {
        // Taking the mutex after clearing _running closes the gap in which _wait() has tested the
        // flag but is not asleep yet; a notification sent in that gap would be lost.
        const std::lock_guard wait_lock(_wait_mutex);
        _wake.notify_all();
    }
    {
        // The lock keeps the link thread from closing the socket between the check and the
        // shutdown.
        const std::lock_guard socket_lock(_socket_mutex);
        if (_socket.valid()) {
            // Ends a blocked read; the link thread closes the socket.
            core::net::shutdown_socket(_socket.get());
        }
    }
    if (_thread.joinable()) {
        std::unique_lock wait_lock(_wait_mutex);
        _wake.wait_for(wait_lock, std::chrono::seconds(1), [this] { return _thread_finished; });
    }
    core::debug("[PaneloraReceiver] Stopped");
}

// Sleeps up to `seconds`, cut short by stop(). Returns whether the link should go on; the
// predicate makes a spurious wake-up continue the sleep.
bool PaneloraReceiver::_wait(double seconds) {
    std::unique_lock lock(_wait_mutex);
    _wake.wait_for(lock, core::to_duration(seconds), [this] { return !_running; });
    return _running;
}

void PaneloraReceiver::_run() {
    while (_running) {
        // No connection is tried until the probe finds X-Plane; it is asked again after
        // poll_seconds.
        if (!_connected && !_options.xplane_running()) {
            if (!_wait(_options.poll_seconds)) {
                break;
            }
            continue;
        }
        // Tells a lost link from a session that returned because of stop(): only the first is
        // reported and followed by a pause.
        bool failed = false;
        try {
            core::net::UniqueSocket fd(core::net::open_socket(AF_INET, SOCK_STREAM));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(_options.port);
            if (!fd.valid() ||
                ::inet_pton(AF_INET, _options.host.c_str(), &address.sin_addr) != 1) {
                throw LinkFailure("cannot open a socket to " + _options.host);
            }
            // Commands are a few bytes long; without this option the system may hold them back to
            // merge them with later ones. The result is not checked because the link works either
            // way.
            const int on = 1;
            ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                         sizeof on);
            if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
                0) {
                // Read at once, before another system call can overwrite it.
                const int error = core::net::last_error();
                throw LinkFailure(core::net::error_text(error), error);
            }
            // `fd` is empty after the move, so the number is kept for _session(). Reading through
            // it needs no _socket_mutex, which leaves send_command() and stop() free to take the
            // lock while a read blocks.
            const core::net::NativeSocket raw = fd.get();
            {
                const std::lock_guard lock(_socket_mutex);
                _socket = std::move(fd);
            }
            // Must come after the socket is stored. A stop() that ran earlier found no socket to
            // shut down and is noticed here; a later one finds the socket and ends the read.
            if (!_running) {
                break;
            }
            // Raised before _connected, so the number is already the new one when the link shows
            // as connected.
            ++_connection_serial;
            _connected = true;
            _session(raw);
        } catch (const std::exception& error) {
            failed = true;
            // After stop() an error is no news: the fields stay as they are and no "standby" is
            // reported.
            if (!_running) {
                break;
            }
            // An exception from a frame or gallery callback arrives here too. It is no
            // LinkFailure, so it counts as error number 0 and costs the connection like a network
            // error.
            const auto* link = dynamic_cast<const LinkFailure*>(&error);
            const int number = link != nullptr ? link->error_number : 0;
            if (link != nullptr && link->orderly) {
                core::debug("[PaneloraReceiver] The plugin closed the connection");
            } else if (!core::net::connection_ended(number)) {
                core::debug("[PaneloraReceiver] Error: ", error.what());
            }
            _forget_stream();
        }
        {
            const std::lock_guard lock(_socket_mutex);
            _socket.reset();
        }
        // A session ended by stop() leaves the stream's fields readable, but not connected.
        _connected = false;
        // The fields are already cleared, so a callback that reads the receiver finds them
        // matching the empty list it is given.
        if (failed) {
            const WindowsCallback on_windows = copy_locked(_mutex, _on_windows_detected);
            if (on_windows) {
                // An exception that left the thread's function would terminate the program.
                try {
                    on_windows({}, "", "standby");
                } catch (const std::exception& error) {
                    core::log("[PaneloraReceiver] Header parse error: ", error.what());
                }
            }
            if (!_wait(_options.reconnect_seconds)) {
                break;
            }
        }
    }
    {
        // The breaks out of the loop skip the reset inside it, so the socket is closed here for
        // them.
        const std::lock_guard lock(_socket_mutex);
        _socket.reset();
    }
    // The thread's last act. stop() waits for this flag because joining a std::thread has no time
    // limit.
    const std::lock_guard wait_lock(_wait_mutex);
    _thread_finished = true;
    _wake.notify_all();
}

// Clears what the lost connection had reported. Rectangles, texture size, frame rates and the
// chosen window are left, so they can be older than the window list.
void PaneloraReceiver::_forget_stream() {
    _connected = false;
    _detected_texture_id = 0;
    const std::lock_guard lock(_mutex);
    _windows = {};
    _aircraft_name.clear();
    _texture_name.clear();
    _window_images = {};
    _last_image_data.reset();
    _scan_status = "standby";
}

// Reads and applies events until stop() makes it return; each other way out is an exception that
// _run() handles.
void PaneloraReceiver::_session(core::net::NativeSocket fd) {
    PluginStreamDecoder decoder;
    PluginStreamDecoder::Events events;
    while (_running) {
        const std::span<char> space = decoder.prepare();
        // The rest of an image is waited for whole: one receive instead of one per piece that
        // arrives (stop() still ends it by shutting the socket down).
        const auto received = core::net::receive_bytes(fd, space.data(), space.size(),
                                                       decoder.receiving_image() ? MSG_WAITALL : 0);
        const int error = received < 0 ? core::net::last_error() : 0;
        // Nothing was received, so nothing is committed and the decoder is simply asked for space
        // again.
        if (received < 0 && core::net::interrupted(error)) {
            continue;
        }
        events.clear();
        // Zero means the plugin closed its side, a negative count a socket error; both end the
        // stream for the decoder.
        if (received > 0) {
            decoder.commit(static_cast<std::size_t>(received), events);
        } else {
            decoder.finish(events);  // a last line without its line feed still counts
        }
        for (const PluginStreamEvent& event : events) {
            // Tested before each event, so that after stop() no further callback starts from a
            // batch already decoded.
            if (!_running) {
                return;
            }
            // On a socket error the system's reason replaces the decoder's. Events ahead of the
            // end, such as a last text line, have been applied by then.
            if (error != 0 && std::holds_alternative<StreamEnd>(event)) {
                throw LinkFailure(core::net::error_text(error), error);
            }
            _apply(event);
        }
    }
}

// Routes one event. A desync or an end always throws, which is how _session() leaves its loop once
// the decoder takes nothing more.
void PaneloraReceiver::_apply(const PluginStreamEvent& event) {
    if (const auto* frame = std::get_if<StreamFrame>(&event)) {
        _frame_bookkeeping(frame->window_id, frame->image);
    } else if (const auto* header = std::get_if<StreamHeader>(&event)) {
        _apply_header(*header);
        // Done for the header that opens a connection, not for updates. The header is applied
        // first because sync_subscriptions() chooses its command by the texture name and status
        // just stored.
        if (!header->update) {
            send_command("D");  // a failed send shows in the next read
            sync_subscriptions();
        }
    } else if (const auto* texture = std::get_if<TextureIdLine>(&event)) {
        if (texture->id) {
            _detected_texture_id = *texture->id;
        } else {
            core::log("[PaneloraReceiver] Error parsing texture ID: ", texture->error);
        }
    } else if (const auto* gallery = std::get_if<GalleryStartLine>(&event)) {
        if (!gallery->count) {
            core::log("[PaneloraReceiver] Error parsing GS count: ", gallery->error);
            return;
        }
        const GalleryCallback on_gallery = copy_locked(_mutex, _on_gallery_start);
        if (on_gallery) {
            on_gallery(*gallery->count);  // a failure here rebuilds the connection
        }
    } else if (const auto* airport = std::get_if<AirportDataLine>(&event)) {
        // Without a listener the line is ignored, even when its data did not read.
        const AirportCallback on_airport = copy_locked(_mutex, _on_airport_data);
        if (!on_airport) {
            return;
        }
        try {
            // Thrown so that unreadable data and a failing callback share one log line; neither
            // costs the connection, unlike a failure in the gallery callback.
            if (!airport->data) {
                throw std::invalid_argument(airport->error);
            }
            on_airport(*airport->data);
        } catch (const std::exception& error) {
            core::log("[PaneloraReceiver] Error parsing Airport Data: ", error.what());
        }
    } else if (const auto* desync = std::get_if<StreamDesync>(&event)) {
        if (desync->cause == StreamDesync::Cause::InvalidMarker) {
            core::debug("[PaneloraReceiver] WARN: Invalid packet header byte: ", desync->value,
                        " (Expected 33). Dropping connection to resync.");
        } else if (desync->cause == StreamDesync::Cause::ImplausibleSize) {
            core::debug("[PaneloraReceiver] WARN: Implausible image size ", desync->value,
                        ". Dropping.");
        }
        throw LinkFailure(desync->reason());
    } else if (const auto* end = std::get_if<StreamEnd>(&event)) {
        // Error number 0: the stream ended without the system reporting a fault.
        throw LinkFailure(end->reason, 0, end->orderly);
    }
}

// Stores and counts one frame under the lock, then logs and calls the callback without it. `image`
// must point to bytes, if only empty ones, as it is dereferenced unchecked.
void PaneloraReceiver::_frame_bookkeeping(int window_id, const core::SharedBytes& image) {
    const double now = core::monotonic_seconds();
    FrameCallback callback;
    BackgroundCallback background;
    bool sampled = false;
    long long period_count = 0;  // frames of a statistics period that just ended
    {
        const std::lock_guard lock(_mutex);
        // A heartbeat leaves the stored image in place, as that is still what the window shows. It
        // counts as a frame below all the same, and the callbacks receive it too.
        if (!image->empty()) {
            _window_images[window_id] = image;
            if (window_id == _active_window_id) {
                _last_image_data = image;
            }
        }
        // True for frames 30, 60, 90 and so on, counted over all windows.
        sampled = ++_frames_seen % 30 == 0;
        ++_image_count;
        // The first frame starts the ten-second period. It ends with the first frame that arrives
        // ten seconds or more later, so a silent stream logs nothing.
        if (_last_log_time == 0) {
            _last_log_time = now;
        } else if (now - _last_log_time >= 10.0) {
            period_count = _image_count;
            _image_count = 0;
            _last_log_time = now;
        }
        // A window's first frame opens its measuring period with a rate of 0 until a second has
        // passed.
        if (!_window_fps_last_time.contains(window_id)) {
            _window_fps_last_time[window_id] = now;
            _window_fps_count[window_id] = 0;
            _window_fps[window_id] = 0.0;
        }
        const double elapsed = now - _window_fps_last_time[window_id];
        // Each frame is counted before the time is tested. At 30 frames a second starting at 5.0
        // s, the frame at 6.0 s is the 31st and gives 31 / 1.0 = 31; the count restarts at 0 and
        // the next second gives 30. The rate changes when a frame arrives, so a window that falls
        // silent keeps its last value.
        if (++_window_fps_count[window_id]; elapsed >= 1.0) {
            _window_fps[window_id] = _window_fps_count[window_id] / elapsed;
            _window_fps_count[window_id] = 0;
            _window_fps_last_time[window_id] = now;
        }
        // Copied so the calls below run without _mutex; a callback can then use the getters
        // without a deadlock.
        callback = _callback;
        background = _bg_callback;
    }
    // Logged outside the lock: a log sink may read the receiver's fields.
    if (sampled && image->empty()) {
        core::debug("[DEBUG] Heartbeat (No Change) for WinID ", window_id);
    } else if (sampled) {
        core::debug("[DEBUG] Received image: Win ID=", window_id, ", Size=", image->size(),
                    " bytes");
    }
    if (period_count > 0) {
        core::debug("[Panelora] Received ", period_count, " images (Total) in the last 10 seconds");
    }
    if (window_id == BACKGROUND_WINDOW) {
        if (background) {
            background(image);
        }
        return;
    }
    if (window_id > 100) {
        // One line per frame: with a texture streaming that is 30 lines a second, so it is a
        // debug line, never one of the log's own.
        core::debug("[PaneloraReceiver] Passing Image ID ", window_id,
                    " to callback (Size: ", image->size(), ")");
    }
    if (callback) {
        callback(image, window_id);  // a failure here rebuilds the connection
    }
}

// Stores the fields the header did give and reports the window list if it was read whole. A
// failing callback is logged here and does not cost the connection, unlike one that fails on a
// frame.
void PaneloraReceiver::_apply_header(const StreamHeader& event) {
    if (event.recovered_bytes > 0) {
        core::debug("[PaneloraReceiver] Robust Parse: Recovered ", event.recovered_bytes,
                    " bytes of pending data");
    }
    // What a header that failed part-way read before the failure is applied; the rest stays.
    const PluginHeader& header = event.header;
    if (header.path) {
        _state.CURRENT_AIRCRAFT_PATH.store(*header.path);
    }
    // Stays empty unless the header is complete, so a partial header changes fields without a
    // report.
    WindowsCallback on_windows;
    WindowMap windows;
    std::string aircraft;
    std::string status;
    {
        const std::lock_guard lock(_mutex);
        if (header.aircraft) {
            _aircraft_name = *header.aircraft;
        }
        if (header.texture_name) {
            _texture_name = *header.texture_name;
        }
        if (header.status) {
            _scan_status = *header.status;
        }
        if (header.texture_size) {
            _texture_size = *header.texture_size;
        }
        // Replaced together, so the rectangles belong to the same header as the window list.
        if (header.windows) {
            _windows = *header.windows;
            _rects = header.rects;
        }
        // Copied in the same locked step as the update, so the callback gets values that belong
        // together.
        if (event.complete()) {
            on_windows = _on_windows_detected;
            windows = _windows;
            aircraft = _aircraft_name;
            status = _scan_status;
        }
    }
    // The callback runs only when this is empty, so its failure can never hide a reading error.
    std::string error = event.error;
    if (on_windows) {
        try {
            on_windows(windows, aircraft, status);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
    }
    if (!error.empty()) {
        core::log("[PaneloraReceiver] Header parse error: ", error);
        core::debug("[DEBUG Panelora] Faulty Header Text: ", event.text.substr(0, 500), "...");
    }
}

// Sends one command as one line, adding the line feed when it is missing. True means the system
// took all the bytes, not that the plugin acted on them.
bool PaneloraReceiver::send_command(std::string_view text) {
    std::string line(text);
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    // The first line break must be the last character. "T\n" has it at index 1 of 2 characters and
    // passes; "R1 a\nb\n" has it at index 4 of 7 and is refused, as the plugin would get two
    // commands. "T\r\n" is refused too.
    if (line.find_first_of("\r\n") != line.size() - 1) {
        core::log("[PaneloraReceiver] Refusing a command with a line break inside");
        return false;
    }
    // Held until the whole line is out, so that lines from two threads cannot mix and the link
    // thread cannot close the socket midway.
    const std::lock_guard lock(_socket_mutex);
    if (!_connected || !_socket.valid()) {
        return false;
    }
    std::size_t sent = 0;
    // The system may take part of the line; the loop goes on with the rest.
    while (sent < line.size()) {
        const auto result = core::net::send_bytes(_socket.get(), line.data() + sent,
                                                  line.size() - sent, core::net::NO_SIGNAL);
        const int error = result < 0 ? core::net::last_error() : 0;
        if (result < 0 && core::net::interrupted(error)) {
            continue;
        }
        if (result <= 0) {
            core::debug("[PaneloraReceiver] Failed to send command: ",
                        core::net::error_text(error));
            // Further commands are refused from here on, while the socket stays open until the
            // link thread's own read ends.
            _connected = false;
            return false;
        }
        sent += static_cast<std::size_t>(result);
    }
    core::debug("[PaneloraReceiver] Sent command: ", core::trim(line));
    return true;
}

bool PaneloraReceiver::request_texture_id() {
    return send_command("T");
}

// Updates the local list as soon as the command is sent, without waiting for an answer; the next
// header with windows replaces it. A name with a line break is refused by send_command() and
// leaves the list alone. An id not yet listed is added.
bool PaneloraReceiver::rename_window(int window_id, const std::string& new_name) {
    if (!send_command("R" + std::to_string(window_id) + " " + new_name)) {
        return false;
    }
    const std::lock_guard lock(_mutex);
    WindowMap renamed = _windows;
    renamed[window_id] = new_name;
    _windows = std::move(renamed);
    return true;
}

// Takes a JSON number or a string holding a whole number, and refuses the rest. Values out of
// range are clamped, not refused: "250" sends Q100, "0" sends Q1, " 85 " sends Q85, while the
// string "85.5" is refused.
bool PaneloraReceiver::set_quality(const Json& quality) {
    long long value = 0;
    try {
        if (quality.is_number()) {
            const auto number = core::truncated_whole(quality.get<double>());
            if (!number) {
                return false;
            }
            value = *number;
        } else if (quality.is_string()) {
            const auto number = whole_number(quality.get_ref<const std::string&>());
            if (!number) {
                return false;
            }
            value = *number;
        } else {
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    return send_command("Q" + std::to_string(std::clamp<long long>(value, 1, 100)));
}

// Tells the plugin which windows are wanted. Under the texture name "no2dpanel", in any letter
// case, that is at most one override for the active window; otherwise it is a bit mask of the
// requested ones.
void PaneloraReceiver::sync_subscriptions() {
    if (!_running) {
        return;
    }
    std::string texture;
    std::string status;
    {
        const std::lock_guard lock(_mutex);
        texture = _texture_name;
        status = _scan_status;
    }
    if (core::to_lower(texture) == "no2dpanel") {
        // Read once, so the checks and the command use the same id even if set_window() runs
        // meanwhile.
        const int active = _active_window_id;
        if (active > 0 && status != "scanning") {
            if (_state.is_window_requested(active)) {
                core::debug("[PaneloraReceiver] Manual Mode: Sending Override O", active);
                send_command("O" + std::to_string(active));
            } else {
                core::debug("[PaneloraReceiver] Manual Mode: Skipping override O", active,
                            " (No subscribers)");
            }
        }
        return;
    }
    // Bit n stands for window n: windows 0, 3 and 5 give 1 + 8 + 32 = 41, sent as "S29". With none
    // requested "S0" is still sent.
    std::uint64_t mask = 0;
    for (const int window : _state.REQUESTED_WINDOWS()) {
        // Shifting a 64-bit value by 64 or more, or by a negative count, is undefined, so such ids
        // are left out.
        if (window >= 0 && window <= 63) {
            mask |= std::uint64_t{1} << window;
        }
    }
    // Room for the S, at most 16 hex digits and the closing zero, 18 characters in all.
    char hex[24];
    std::snprintf(hex, sizeof hex, "S%llX", static_cast<unsigned long long>(mask));
    send_command(hex);
}

// Also forgets the active window, which a lost connection does not. The link, the scan status and
// the images kept per window are left alone.
void PaneloraReceiver::reset() {
    const std::lock_guard lock(_mutex);
    _windows = {};
    _aircraft_name.clear();
    _texture_name.clear();
    _last_image_data.reset();
    _active_window_id = 0;
}

// A window is missing from the map until its next real image; heartbeats do not bring it back.
void PaneloraReceiver::clear_images() {
    const std::lock_guard lock(_mutex);
    _last_image_data.reset();
    _window_images = {};
}

// Sends nothing by itself; sync_subscriptions() passes the choice on. last_image_data() keeps the
// former window's image until a non-empty one arrives for the new id.
void PaneloraReceiver::set_window(int window_id) {
    _active_window_id = window_id;
}

// Takes effect with the next frame. A call already under way on the old callback's copy may still
// be running when this returns.
void PaneloraReceiver::set_callback(FrameCallback callback) {
    store_locked(_mutex, _callback, std::move(callback));
}
void PaneloraReceiver::set_bg_callback(BackgroundCallback callback) {
    store_locked(_mutex, _bg_callback, std::move(callback));
}
void PaneloraReceiver::set_on_windows_detected(WindowsCallback callback) {
    store_locked(_mutex, _on_windows_detected, std::move(callback));
}
void PaneloraReceiver::set_on_airport_data(AirportCallback callback) {
    store_locked(_mutex, _on_airport_data, std::move(callback));
}
void PaneloraReceiver::set_on_gallery_start(GalleryCallback callback) {
    store_locked(_mutex, _on_gallery_start, std::move(callback));
}
// The previous callback is returned so that a caller can take the frames over for a while and put
// it back afterwards.
PaneloraReceiver::FrameCallback PaneloraReceiver::exchange_callback(FrameCallback callback) {
    return exchange_locked(_mutex, _callback, std::move(callback));
}
PaneloraReceiver::GalleryCallback PaneloraReceiver::exchange_on_gallery_start(
    GalleryCallback callback) {
    return exchange_locked(_mutex, _on_gallery_start, std::move(callback));
}

std::string PaneloraReceiver::scan_status() const {
    return copy_locked(_mutex, _scan_status);
}
WindowMap PaneloraReceiver::windows() const {
    return copy_locked(_mutex, _windows);
}
// Still holds the last header's rectangles after the link is lost.
std::map<int, WindowRect> PaneloraReceiver::window_rects() const {
    return copy_locked(_mutex, _rects);
}
std::pair<int, int> PaneloraReceiver::texture_size() const {
    return copy_locked(_mutex, _texture_size);
}
std::string PaneloraReceiver::aircraft_name() const {
    return copy_locked(_mutex, _aircraft_name);
}
std::string PaneloraReceiver::texture_name() const {
    return copy_locked(_mutex, _texture_name);
}
// Holds nothing until the active window has received an image, and again after a lost link,
// reset() or clear_images().
core::SharedBytes PaneloraReceiver::last_image_data() const {
    return copy_locked(_mutex, _last_image_data);
}
std::map<int, core::SharedBytes> PaneloraReceiver::window_images() const {
    return copy_locked(_mutex, _window_images);
}
std::map<int, double> PaneloraReceiver::window_fps() const {
    return copy_locked(_mutex, _window_fps);
}

}  // namespace panelora::streaming
