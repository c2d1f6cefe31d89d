#include "streaming/receiver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/clock.hpp"
#include "core/host_probes.hpp"
#include "core/logger.hpp"
#include "core/rounding.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace panelora::streaming {

namespace {

constexpr std::uint8_t FRAME_MARKER = 33;
constexpr std::size_t FRAME_HEADER_SIZE = 16;
constexpr int BACKGROUND_WINDOW = 255;
constexpr std::size_t READ_CHUNK = 64 * 1024;

// A failure of the connection; `error_number` is set when the system reported one.
struct LinkFailure : std::runtime_error {
    explicit LinkFailure(const std::string& what, int error = 0)
        : std::runtime_error(what), error_number(error) {}
    int error_number;
};

std::uint32_t u32_le(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
           (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
}

// The end (one past the closing brace) of the JSON object that starts `text`, or npos when the
// text does not hold a whole one.
std::size_t end_of_first_object(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) {
                return i + 1;
            }
        }
    }
    return std::string_view::npos;
}

long long whole_number(std::string_view text) {
    text = core::trim(text);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        throw std::invalid_argument("invalid literal for a whole number: '" + std::string(text) +
                                    "'");
    }
    return value;
}

template <typename T>
T number_or(const Json& object, const char* name, T fallback) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) {
        return fallback;
    }
    return found->get<T>();  // throws for a value of another kind: a header parse error
}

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

template <typename T>
T exchange_locked(std::mutex& mutex, T& field, T value) {
    const std::lock_guard lock(mutex);
    return std::exchange(field, std::move(value));
}

std::string text_or(const Json& object, const char* name, const std::string& fallback) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) {
        return fallback;
    }
    return found->get<std::string>();
}

}  // namespace

// One open connection to the plugin and its read buffer. Reads take the pushed-back bytes
// first, then the socket; a read that cannot be completed is a failure of the connection.
class PaneloraReceiver::Connection {
  public:
    explicit Connection(int fd) : _fd(fd) {}

    void read_exact(char* destination, std::size_t count, const char* ended) {
        std::size_t have = std::min(count, _buffer.size() - _position);
        std::memcpy(destination, _buffer.data() + _position, have);
        _position += have;
        while (have < count) {
            if (count - have >= READ_CHUNK) {
                have += _receive(destination + have, count - have,
                                 ended);  // large: straight into place
            } else {
                _fill(ended);
                const std::size_t take = std::min(count - have, _buffer.size() - _position);
                std::memcpy(destination + have, _buffer.data() + _position, take);
                _position += take;
                have += take;
            }
        }
    }

    // Bytes up to and including the next line feed, after `start`; at the end of the stream,
    // what there is.
    std::string read_line(std::string start) {
        std::string line = std::move(start);
        while (line.empty() || line.back() != '\n') {
            if (_position == _buffer.size() && !_try_fill()) {
                return line;
            }
            const std::string_view rest(_buffer.data() + _position, _buffer.size() - _position);
            const auto end = rest.find('\n');
            const std::size_t take = end == std::string_view::npos ? rest.size() : end + 1;
            line.append(rest.substr(0, take));
            _position += take;
            if (line.size() > MAX_LINE_BYTES) {
                throw LinkFailure("Protocol Desync: Text line too long");
            }
        }
        return line;
    }

    void push_back(std::string_view bytes) {
        _buffer.erase(0, _position);
        _position = 0;
        _buffer.insert(0, bytes);
    }

  private:
    std::size_t _receive(char* destination, std::size_t count, const char* ended) {
        while (true) {
            const auto received = ::recv(_fd, destination, count, 0);
            if (received > 0) {
                return static_cast<std::size_t>(received);
            }
            if (received < 0 && errno == EINTR) {
                continue;
            }
            if (received < 0) {
                throw LinkFailure(std::strerror(errno), errno);
            }
            throw LinkFailure(ended);
        }
    }

    bool _try_fill() {
        try {
            _fill("end of stream");
            return true;
        } catch (const LinkFailure&) {
            return false;
        }
    }

    void _fill(const char* ended) {
        if (_position == _buffer.size()) {
            _buffer.clear();
            _position = 0;
        }
        const std::size_t old_size = _buffer.size();
        _buffer.resize(old_size + READ_CHUNK);
        std::size_t received = 0;
        try {
            received = _receive(_buffer.data() + old_size, READ_CHUNK, ended);
        } catch (...) {
            _buffer.resize(old_size);
            throw;
        }
        _buffer.resize(old_size + received);
    }

    int _fd;
    std::string _buffer;
    std::size_t _position = 0;
};

PaneloraReceiver::PaneloraReceiver(core::State& state, ReceiverOptions options)
    : _state(state), _options(std::move(options)) {
    if (!_options.xplane_running) {
        _options.xplane_running = core::is_xplane_running;
    }
}

PaneloraReceiver::~PaneloraReceiver() {
    stop();
    const std::lock_guard lock(_thread_mutex);
    if (_thread.joinable()) {
        _thread.join();
    }
}

void PaneloraReceiver::start(FrameCallback callback) {
    const std::lock_guard lock(_thread_mutex);
    if (_running) {
        return;
    }
    if (_thread.joinable()) {
        _thread.join();  // a previous link still finishing its last read
    }
    if (callback) {
        set_callback(std::move(callback));
    }
    _running = true;
    {
        const std::lock_guard wait_lock(_wait_mutex);
        _thread_finished = false;
    }
    _thread = std::thread([this] { _run(); });
    core::debug("[PaneloraReceiver] Started connecting to ", _options.host, ":", _options.port);
}

void PaneloraReceiver::stop() {
    const std::lock_guard lock(_thread_mutex);
    _running = false;
    {
        const std::lock_guard wait_lock(_wait_mutex);
        _wake.notify_all();
    }
    {
        const std::lock_guard socket_lock(_socket_mutex);
        if (_socket.valid()) {
            ::shutdown(_socket.get(), SHUT_RDWR);  // ends a blocked read; the link thread closes
        }
    }
    if (_thread.joinable()) {
        std::unique_lock wait_lock(_wait_mutex);
        _wake.wait_for(wait_lock, std::chrono::seconds(1), [this] { return _thread_finished; });
    }
    core::debug("[PaneloraReceiver] Stopped");
}

bool PaneloraReceiver::_wait(double seconds) {
    std::unique_lock lock(_wait_mutex);
    _wake.wait_for(lock, core::to_duration(seconds), [this] { return !_running; });
    return _running;
}

void PaneloraReceiver::_run() {
    while (_running) {
        if (!_connected && !_options.xplane_running()) {
            if (!_wait(_options.poll_seconds)) {
                break;
            }
            continue;
        }
        bool failed = false;
        try {
            core::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(_options.port);
            if (!fd.valid() ||
                ::inet_pton(AF_INET, _options.host.c_str(), &address.sin_addr) != 1) {
                throw LinkFailure("cannot open a socket to " + _options.host);
            }
            const int on = 1;
            ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
                0) {
                throw LinkFailure(std::strerror(errno), errno);
            }
            const int raw = fd.get();
            {
                const std::lock_guard lock(_socket_mutex);
                _socket = std::move(fd);
            }
            if (!_running) {
                break;
            }
            _connected = true;
            Connection connection(raw);
            _session(connection, true);
        } catch (const std::exception& error) {
            failed = true;
            if (!_running) {
                break;
            }
            const auto* link = dynamic_cast<const LinkFailure*>(&error);
            const int number = link != nullptr ? link->error_number : 0;
            const bool normal_close = number == ECONNABORTED || number == ENOTSOCK ||
                                      number == ECONNRESET || number == EBADF;
            if (!normal_close) {
                core::debug("[PaneloraReceiver] Error: ", error.what());
            }
            _forget_stream();
        }
        {
            const std::lock_guard lock(_socket_mutex);
            _socket.reset();
        }
        if (failed) {
            const WindowsCallback on_windows = copy_locked(_mutex, _on_windows_detected);
            if (on_windows) {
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
        const std::lock_guard lock(_socket_mutex);
        _socket.reset();
    }
    const std::lock_guard wait_lock(_wait_mutex);
    _thread_finished = true;
    _wake.notify_all();
}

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

long long PaneloraReceiver::read_stream(int fd) {
    const long long before = copy_locked(_mutex, _frames_seen);
    Connection connection(fd);
    try {
        _session(connection, false);
    } catch (const std::exception&) {
        // the end of the stream, or a stream the link would have dropped
    }
    return copy_locked(_mutex, _frames_seen) - before;
}

void PaneloraReceiver::_session(Connection& connection, bool link) {
    const std::string header = connection.read_line("");
    if (header.empty()) {
        throw LinkFailure("Connection closed during header read");
    }
    _apply_header(header, false, nullptr);
    if (link) {
        send_command("D");
        sync_subscriptions();
    }
    while (!link || _running) {
        char first_two[2];
        connection.read_exact(first_two, 2, "Stream closed during initial read");
        const std::string_view start(first_two, 2);
        if (start == "T:") {
            const std::string line = connection.read_line(std::string(start));
            try {
                _detected_texture_id = whole_number(std::string_view(line).substr(2));
            } catch (const std::exception& error) {
                core::log("[PaneloraReceiver] Error parsing texture ID: ", error.what());
            }
        } else if (start == "GS") {
            const std::string line = connection.read_line(std::string(start));
            if (line.starts_with("GS:")) {
                long long count = 0;
                try {
                    count = whole_number(std::string_view(line).substr(3));
                } catch (const std::exception& error) {
                    core::log("[PaneloraReceiver] Error parsing GS count: ", error.what());
                    continue;
                }
                const GalleryCallback on_gallery = copy_locked(_mutex, _on_gallery_start);
                if (on_gallery) {
                    on_gallery(count);  // a failure here rebuilds the connection
                }
            }
        } else if (start == "A:") {
            const std::string line = connection.read_line(std::string(start));
            const AirportCallback on_airport = copy_locked(_mutex, _on_airport_data);
            if (on_airport) {
                try {
                    on_airport(Json::parse(core::trim(std::string_view(line).substr(2))));
                } catch (const std::exception& error) {
                    core::log("[PaneloraReceiver] Error parsing Airport Data: ", error.what());
                }
            }
        } else if (first_two[0] == '{') {
            _apply_header(connection.read_line(std::string(start)), true, &connection);
        } else {
            _read_frame(connection, start);
        }
    }
}

void PaneloraReceiver::_read_frame(Connection& connection, std::string_view first_two) {
    unsigned char header[FRAME_HEADER_SIZE];
    std::memcpy(header, first_two.data(), 2);
    connection.read_exact(reinterpret_cast<char*>(header) + 2, FRAME_HEADER_SIZE - 2,
                          "Stream closed during packet header read");
    if (header[0] != FRAME_MARKER) {
        core::debug("[PaneloraReceiver] WARN: Invalid packet header byte: ", int{header[0]},
                    " (Expected 33). Dropping connection to resync.");
        throw LinkFailure("Protocol Desync: Invalid Header Byte");
    }
    const std::uint32_t window_id = u32_le(header + 2);
    const std::uint32_t size = u32_le(header + 8);
    if (size > MAX_IMAGE_BYTES) {
        core::debug("[PaneloraReceiver] WARN: Implausible image size ", size, ". Dropping.");
        throw LinkFailure("Protocol Desync: Implausible Size");
    }
    std::string image(size, '\0');
    if (size > 0) {
        connection.read_exact(image.data(), size, "Stream closed during Image data read");
    }
    _frame_bookkeeping(static_cast<int>(std::min<std::uint32_t>(window_id, INT32_MAX)),
                       core::share_bytes(std::move(image)));
}

void PaneloraReceiver::_frame_bookkeeping(int window_id, const core::SharedBytes& image) {
    const double now = core::monotonic_seconds();
    FrameCallback callback;
    BackgroundCallback background;
    {
        const std::lock_guard lock(_mutex);
        if (!image->empty()) {
            _window_images[window_id] = image;
            if (window_id == _active_window_id) {
                _last_image_data = image;
            }
        }
        ++_frames_seen;
        if (_frames_seen % 30 == 0) {
            if (image->empty()) {
                core::debug("[DEBUG] Heartbeat (No Change) for WinID ", window_id);
            } else {
                core::debug("[DEBUG] Received image: Win ID=", window_id, ", Size=", image->size(),
                            " bytes");
            }
        }
        ++_image_count;
        if (_last_log_time == 0) {
            _last_log_time = now;
        } else if (now - _last_log_time >= 10.0) {
            core::debug("[Panelora] Received ", _image_count,
                        " images (Total) in the last 10 seconds");
            _image_count = 0;
            _last_log_time = now;
        }
        if (!_window_fps_last_time.contains(window_id)) {
            _window_fps_last_time[window_id] = now;
            _window_fps_count[window_id] = 0;
            _window_fps[window_id] = 0.0;
        }
        const double elapsed = now - _window_fps_last_time[window_id];
        if (++_window_fps_count[window_id]; elapsed >= 1.0) {
            _window_fps[window_id] = _window_fps_count[window_id] / elapsed;
            _window_fps_count[window_id] = 0;
            _window_fps_last_time[window_id] = now;
        }
        callback = _callback;
        background = _bg_callback;
    }
    if (window_id == BACKGROUND_WINDOW) {
        if (background) {
            background(image);
        }
        return;
    }
    if (window_id > 100) {
        core::log("[PaneloraReceiver] Passing Image ID ", window_id,
                  " to callback (Size: ", image->size(), ")");
    }
    if (callback) {
        callback(image, window_id);  // a failure here rebuilds the connection
    }
}

void PaneloraReceiver::_apply_header(std::string_view line, bool update, Connection* connection) {
    std::string text;
    try {
        if (update) {
            // The header may have swallowed what followed it when no line feed came between:
            // those bytes go back in front of the stream, byte for byte.
            const std::size_t end = end_of_first_object(line);
            if (end != std::string_view::npos) {
                std::string_view rest = line.substr(end);
                if (rest.starts_with('\n')) {
                    rest.remove_prefix(1);
                }
                if (!rest.empty() && connection != nullptr) {
                    connection->push_back(rest);
                    core::debug("[PaneloraReceiver] Robust Parse: Recovered ", rest.size(),
                                " bytes of pending data");
                }
                line = line.substr(0, end);
            }
        }
        text = std::string(core::trim(core::drop_invalid_utf8(line)));
        if (text.empty()) {
            return;
        }
        _apply_header_object(Json::parse(text));
    } catch (const std::exception& error) {
        core::log("[PaneloraReceiver] Header parse error: ", error.what());
        core::debug("[DEBUG Panelora] Faulty Header Text: ", text.substr(0, 500), "...");
    }
}

void PaneloraReceiver::_apply_header_object(const Json& header) {
    if (!header.is_object()) {
        throw std::invalid_argument("the header is not a JSON object");
    }
    WindowsCallback on_windows;
    WindowMap windows;
    std::string aircraft;
    std::string status;
    {
        const std::lock_guard lock(_mutex);
        _aircraft_name = text_or(header, "aircraft", "Unknown");
        if (const std::string path = text_or(header, "path", ""); !path.empty()) {
            _state.CURRENT_AIRCRAFT_PATH.store(path);
        }
        _texture_name = text_or(header, "texture_name", "");
        _scan_status = text_or(header, "status", "ready");
        _texture_size = {number_or<int>(header, "width", 0), number_or<int>(header, "height", 0)};
        std::map<int, WindowRect> rects;
        const auto list = header.find("windows");
        if (list != header.end() && !list->is_null()) {
            for (const Json& window : list->get_ref<const Json::array_t&>()) {
                const int id = number_or<int>(window, "id", 0);
                const double x = number_or<double>(window, "x", 0),
                             y = number_or<double>(window, "y", 0);
                const double w = number_or<double>(window, "w", 0),
                             h = number_or<double>(window, "h", 0);
                windows[id] = text_or(window, "name", "Win" + std::to_string(id));
                rects[id] = {x, y, x + w, y + h};
            }
        }
        _windows = windows;
        _rects = std::move(rects);
        aircraft = _aircraft_name;
        status = _scan_status;
        on_windows = _on_windows_detected;
    }
    if (on_windows) {
        on_windows(windows, aircraft, status);
    }
}

bool PaneloraReceiver::send_command(std::string_view text) {
    std::string line(text);
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    if (line.find_first_of("\r\n") != line.size() - 1) {
        core::log("[PaneloraReceiver] Refusing a command with a line break inside");
        return false;
    }
    const std::lock_guard lock(_socket_mutex);
    if (!_connected || !_socket.valid()) {
        return false;
    }
    std::size_t sent = 0;
    while (sent < line.size()) {
        const auto result =
            ::send(_socket.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            core::debug("[PaneloraReceiver] Failed to send command: ", std::strerror(errno));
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
            value = whole_number(quality.get_ref<const std::string&>());
        } else {
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    return send_command("Q" + std::to_string(std::clamp<long long>(value, 1, 100)));
}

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
    std::uint64_t mask = 0;
    for (const int window : _state.REQUESTED_WINDOWS()) {
        if (window >= 0 && window <= 63) {
            mask |= std::uint64_t{1} << window;
        }
    }
    char hex[24];
    std::snprintf(hex, sizeof hex, "S%llX", static_cast<unsigned long long>(mask));
    send_command(hex);
}

void PaneloraReceiver::reset() {
    const std::lock_guard lock(_mutex);
    _windows = {};
    _aircraft_name.clear();
    _texture_name.clear();
    _last_image_data.reset();
    _active_window_id = 0;
}

void PaneloraReceiver::set_window(int window_id) {
    _active_window_id = window_id;
}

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
