/*
 * Turns the plugin's byte stream into events: headers, number lines, airport data, image frames, a
 * desync or the end. Bytes enter through feed, or through prepare and commit, which let the caller
 * receive straight into the decoder's memory. _decode is a state machine over _phase: a header
 * line first, then messages told apart by their first bytes, each a text line or a binary frame.
 * Images are filled in strings from ImageBuffers, which get them back when the last holder of a
 * frame lets go. After a desync or finish the decoder is stopped and ignores further input.
 */
#include "streaming/plugin_stream.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "core/formats/json_reader.hpp"
#include "core/formats/text.hpp"
#include "core/formats/utf8.hpp"

namespace panelora::streaming {

namespace {

// The first byte a binary frame must have; another value there stops the decoder.
constexpr std::uint8_t FRAME_MARKER = 33;
constexpr std::size_t FRAME_HEADER_SIZE = 16;

// Least significant byte first: 0x2C, 0x01, 0, 0 gives 300. Each byte is widened before its shift,
// as a byte of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t u32_le(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
           (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
}

// The end (one past the closing brace) of the JSON object that starts `text`, or npos when the
// text does not hold a whole one.
std::size_t end_of_first_object(std::string_view text) {
    // Braces and brackets share one depth count, and those inside strings are skipped. For
    // {"a":"}"}T:5 the result is 9, just before the T.
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // The escaped character is skipped, so \" does not end the string.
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

// A missing or null field gives the fallback; a value of another kind throws.
template <typename T>
T number_or(const Json& object, const char* name, T fallback) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) {
        return fallback;
    }
    if constexpr (std::is_same_v<T, int>) {
        // A fraction is cut off, but converting a float beyond int's range would be undefined:
        // such a field does not read, as one of another kind.
        if (found->is_number_float()) {
            const double number = found->get<double>();
            // The cut goes toward zero, so 2147483647.9 still fits and becomes 2147483647, while
            // 2147483648.0 is refused. Written as a negated range, the test refuses NaN too.
            if (!(number > INT_MIN - 1.0 && number < INT_MAX + 1.0)) {
                throw std::out_of_range(std::string(name) + " is beyond a whole number's range");
            }
        }
    }
    return found->get<T>();  // throws for a value of another kind: the header stops there
}

std::string text_or(const Json& object, const char* name, const std::string& fallback) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) {
        return fallback;
    }
    return found->get<std::string>();
}

// Fills `header` in field order; throws at the first field that does not read.
void read_header_fields(const Json& object, PluginHeader& header) {
    if (!object.is_object()) {
        throw std::invalid_argument("the header is not a JSON object");
    }
    header.aircraft = text_or(object, "aircraft", "Unknown");
    // An empty or missing path leaves header.path as it was.
    if (std::string path = text_or(object, "path", ""); !path.empty()) {
        header.path = std::move(path);
    }
    header.texture_name = text_or(object, "texture_name", "");
    header.status = text_or(object, "status", "ready");
    header.texture_size =
        std::pair{number_or<int>(object, "width", 0), number_or<int>(object, "height", 0)};
    // Collected aside and moved in at the end: if one window does not read, the header gets
    // neither map, rather than half a list.
    WindowMap windows;
    std::map<int, WindowRect> rects;
    const auto list = object.find("windows");
    if (list != object.end() && !list->is_null()) {
        // get_ref throws when "windows" is not an array, which ends the header here.
        for (const Json& window : list->get_ref<const Json::array_t&>()) {
            const int id = number_or<int>(window, "id", 0);
            const double x = number_or<double>(window, "x", 0),
                         y = number_or<double>(window, "y", 0);
            const double w = number_or<double>(window, "w", 0),
                         h = number_or<double>(window, "h", 0);
            // A repeated id replaces the earlier window in both maps. A window with id 3 and no
            // name is called "Win3".
            windows[id] = text_or(window, "name", "Win" + std::to_string(id));
            // Stored as two corners, not as a size: x = 10 and w = 100 give a left edge of 10 and
            // a right edge of 110.
            rects[id] = {x, y, x + w, y + h};
        }
    }
    header.rects = std::move(rects);
    header.windows = std::move(windows);
}

// Always returns an event. A blank line gives one with empty text and no error, and a line that
// does not read gives one with the error set.
StreamHeader read_header(std::string_view line, bool update, std::size_t recovered) {
    StreamHeader event;
    event.update = update;
    event.text = core::trim(core::drop_invalid_utf8(line));
    event.recovered_bytes = recovered;
    if (event.text.empty()) {
        return event;
    }
    try {
        read_header_fields(core::read_json(event.text), event.header);
    } catch (const std::exception& error) {
        // The fields read before the failing one stay filled in event.header.
        event.error = error.what();
    }
    return event;
}

// The number after a "T:" or "GS:" prefix, or the text of why it is none.
template <typename Line>
Line read_number_line(std::string_view rest) {
    const std::optional<long long> number = whole_number(rest);
    if (!number) {
        return {std::nullopt,
                "invalid literal for a whole number: '" + std::string(core::trim(rest)) + "'"};
    }
    return {number, {}};
}

}  // namespace

// Images are compared by content, so equal bytes in different buffers match. A missing image
// equals only another missing one.
bool operator==(const StreamFrame& a, const StreamFrame& b) {
    const bool same_image = a.image && b.image ? *a.image == *b.image : a.image == b.image;
    return a.window_id == b.window_id && same_image;
}

std::string StreamDesync::reason() const {
    switch (cause) {
        case Cause::InvalidMarker:
            return "Protocol Desync: Invalid Header Byte";
        case Cause::ImplausibleSize:
            return "Protocol Desync: Implausible Size";
        case Cause::LineTooLong:
            return "Protocol Desync: Text line too long";
    }
    return "Protocol Desync";
}

// The whole trimmed text must be one number: " 42" gives 42, while "42x", an empty text and a
// value too large for long long give nullopt. from_chars takes no leading plus sign, so "+5" gives
// nullopt as well.
std::optional<long long> whole_number(std::string_view text) {
    text = core::trim(text);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Owns an image while frames share it and hands the string back to the pool when destroyed. `home`
// keeps the pool alive until then. Copying is off because each copy would give a buffer back.
struct ImageBuffers::Held {
    Held(std::string bytes, std::shared_ptr<ImageBuffers> from)
        : image(std::move(bytes)), home(std::move(from)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { home->_give_back(std::move(image)); }

    std::string image;
    std::shared_ptr<ImageBuffers> home;
};

std::string ImageBuffers::take(std::size_t size) {
    std::string image;
    {
        const std::lock_guard lock(_mutex);
        if (!_free.empty()) {
            // One that holds the size without growing, or else the last one kept.
            auto found = std::find_if(_free.begin(), _free.end(), [size](const std::string& kept) {
                return kept.capacity() >= size;
            });
            if (found == _free.end()) {
                found = std::prev(_free.end());
            }
            image = std::move(*found);
            _free.erase(found);
            // Subtracted before the resize below, which may change the capacity: the amount has to
            // match what _give_back added.
            _free_bytes -= image.capacity();
        }
    }
    // Only bytes beyond the buffer's previous size are cleared (none for frames of one size).
    image.resize(size);
    return image;
}

// The returned pointer points at the string but shares ownership of the Held around it, so
// releasing the last copy runs ~Held and returns the buffer.
core::SharedBytes ImageBuffers::share(const std::shared_ptr<ImageBuffers>& buffers,
                                      std::string image) {
    auto held = std::make_shared<const Held>(std::move(image), buffers);
    return {held, &held->image};
}

std::size_t ImageBuffers::kept() const {
    const std::lock_guard lock(_mutex);
    return _free.size();
}

void ImageBuffers::_give_back(std::string image) {
    const std::lock_guard lock(_mutex);
    // Beyond either limit the string is not kept and its memory is freed.
    if (_free.size() < KEPT_BUFFERS && _free_bytes + image.capacity() <= KEPT_BYTES) {
        _free_bytes += image.capacity();
        _free.push_back(std::move(image));
    }
}

void PluginStreamDecoder::Buffer::consume(std::size_t count) {
    _begin += count;
    // Once all is read, both offsets go back to the start, so the next prepare has the whole block
    // without moving anything.
    if (_begin == _end) {
        _begin = _end = 0;
    }
}

// Returns room for `count` bytes behind the unread ones: at the end if it fits, else after moving
// the unread bytes to the front, else in a larger block. With a capacity of 100, unread bytes at
// 60 to 90 and a count of 50, the 30 unread bytes move to the front. Earlier views into the buffer
// are invalid afterwards.
std::span<char> PluginStreamDecoder::Buffer::prepare(std::size_t count) {
    if (_capacity - _end < count) {
        const std::size_t held = _end - _begin;
        if (_capacity - held < count) {
            // Doubling, but never past what a longest line and one chunk need.
            const std::size_t wanted =
                std::max(held + count, std::min(2 * _capacity, MAX_LINE_BYTES + READ_CHUNK));
            auto grown = std::make_unique_for_overwrite<char[]>(wanted);
            if (held > 0) {  // the first block has no old one to copy from
                std::memcpy(grown.get(), _data.get() + _begin, held);
            }
            _data = std::move(grown);
            _capacity = wanted;
        } else {
            // memmove, because the old and new places may overlap.
            std::memmove(_data.get(), _data.get() + _begin, held);
        }
        _begin = 0;
        _end = held;
    }
    return {_data.get() + _end, count};
}

void PluginStreamDecoder::Buffer::release() {
    _data.reset();
    _capacity = _begin = _end = 0;
}

// Copies the input in, for callers that already hold the bytes. Input after a stop is dropped.
void PluginStreamDecoder::feed(std::string_view bytes, Events& events) {
    while (!bytes.empty() && _phase != Phase::Stopped) {
        // Image bytes may skip the buffer only when it is empty; otherwise older bytes waiting
        // there would end up behind newer ones.
        if (_phase == Phase::Image && _buffer.unread().empty()) {
            const std::size_t take = std::min(bytes.size(), _image.size() - _image_filled);
            std::memcpy(_image.data() + _image_filled, bytes.data(), take);
            _image_filled += take;
            bytes.remove_prefix(take);
            if (_image_filled == _image.size()) {
                _finish_frame(events);
            }
            continue;
        }
        // Each chunk is decoded before the next is copied, so the buffer does not grow with the
        // size of the input.
        const std::size_t take = std::min(bytes.size(), READ_CHUNK);
        std::memcpy(_buffer.prepare(take).data(), bytes.data(), take);
        _buffer.commit(take);
        bytes.remove_prefix(take);
        _decode(events);
    }
}

PluginStreamDecoder::Events PluginStreamDecoder::feed(std::string_view bytes) {
    Events events;
    feed(bytes, events);
    return events;
}

// Gives the memory for the next receive; commit must follow with the number of bytes that arrived.
// _prepared_image remembers which of the two places was handed out.
std::span<char> PluginStreamDecoder::prepare() {
    // A large image is received in place, all of it: after a large one, the next frame header
    // is received alone, so that none of the image lands in the buffer. Small images and their
    // tails come through the buffer instead: one receive then also brings what follows them.
    const std::size_t rest = _image.size() - _image_filled;
    _prepared_image = _phase == Phase::Image && _buffer.unread().empty() && rest > 0 &&
                      (rest >= READ_CHUNK || _image.size() >= READ_CHUNK);
    if (_prepared_image) {
        return {_image.data() + _image_filled, rest};
    }
    if (_phase == Phase::Message && _buffer.unread().empty() && _large_images) {
        return _buffer.prepare(FRAME_HEADER_SIZE);
    }
    return _buffer.prepare(READ_CHUNK);
}

void PluginStreamDecoder::commit(std::size_t count, Events& events) {
    // A receive of nothing changes nothing; the end of the stream is told through finish.
    if (_phase == Phase::Stopped || count == 0) {
        return;
    }
    if (_prepared_image) {
        _prepared_image = false;
        _image_filled += count;
        if (_image_filled == _image.size()) {
            _finish_frame(events);
        }
        return;
    }
    _buffer.commit(count);
    _decode(events);
}

// Decodes what is left and adds the closing event. A second call adds nothing.
void PluginStreamDecoder::finish(Events& events) {
    if (_phase == Phase::Stopped) {
        return;
    }
    // Nothing of a message or header had arrived when the stream ended; a last line without its
    // line feed still counts (below), but the end then cut it.
    const bool orderly =
        _buffer.unread().empty() &&
        (_phase == Phase::Message || (_phase == Phase::Line && _line_kind == LineKind::Header));
    // Lets _decode accept a last line that has no line feed.
    _ending = true;
    _decode(events);
    // Decoding the rest may itself have hit a desync; that event is then the last one and no
    // StreamEnd follows.
    if (_phase != Phase::Stopped) {
        events.push_back(StreamEnd{_end_reason(), orderly});
        _phase = Phase::Stopped;
        _buffer.release();
        _image = {};
    }
}

PluginStreamDecoder::Events PluginStreamDecoder::finish() {
    Events events;
    finish(events);
    return events;
}

bool PluginStreamDecoder::stopped() const {
    return _phase == Phase::Stopped;
}

std::size_t PluginStreamDecoder::buffer_capacity() const {
    return _buffer.capacity();
}

std::string PluginStreamDecoder::_end_reason() const {
    switch (_phase) {
        case Phase::Line:  // only the header line can be waiting for its first byte here
            return "Connection closed during header read";
        case Phase::FrameHeader:
            return "Stream closed during packet header read";
        case Phase::Image:
            return "Stream closed during Image data read";
        case Phase::Message:
        case Phase::Stopped:
            break;
    }
    return "Stream closed during initial read";
}

// Runs until the current phase lacks bytes or the decoder stops. The unread view is fetched anew
// in each pass, since consuming moves it.
void PluginStreamDecoder::_decode(Events& events) {
    while (_phase != Phase::Stopped) {
        const std::string_view unread = _buffer.unread();
        switch (_phase) {
            case Phase::Line: {
                // The search resumes where the last one gave up: after 3000 bytes without a line
                // feed, only the bytes from 3000 on are looked at.
                const std::size_t feed_at = unread.find('\n', _scanned);
                const std::size_t length =
                    feed_at == std::string_view::npos ? unread.size() : feed_at + 1;
                // The length counts the line feed, so a line of exactly MAX_LINE_BYTES still
                // passes. An unfinished line is checked too, which stops one that never ends from
                // filling memory.
                if (length > MAX_LINE_BYTES) {
                    _desync(StreamDesync::Cause::LineTooLong, MAX_LINE_BYTES, events);
                    return;
                }
                if (feed_at == std::string_view::npos && (!_ending || unread.empty())) {
                    _scanned = unread.size();
                    return;
                }
                // The line is a view into the buffer, so it is consumed only after _take_line has
                // finished with it.
                _buffer.consume(_take_line(unread.substr(0, length), events));
                _scanned = 0;
                break;
            }
            case Phase::Message:
                // The longest marks compared below have two characters, so one byte cannot settle
                // the kind.
                if (unread.size() < 2) {
                    return;
                }
                // Nothing is consumed here: the Line or FrameHeader phase reads the message again
                // from its first byte.
                _phase = Phase::Line;
                if (unread.starts_with("T:")) {
                    _line_kind = LineKind::TextureId;
                } else if (unread.starts_with("GS")) {
                    _line_kind = LineKind::GalleryStart;
                } else if (unread.starts_with("A:")) {
                    _line_kind = LineKind::AirportData;
                } else if (unread.front() == '{') {
                    _line_kind = LineKind::HeaderUpdate;
                } else {
                    _phase = Phase::FrameHeader;
                }
                break;
            case Phase::FrameHeader:
                if (unread.size() < FRAME_HEADER_SIZE) {
                    return;
                }
                _take_frame_header(unread.substr(0, FRAME_HEADER_SIZE), events);
                // A desync has already released the buffer and reset its offsets; consuming now
                // would move the start past the end.
                if (_phase != Phase::Stopped) {
                    _buffer.consume(FRAME_HEADER_SIZE);
                }
                break;
            case Phase::Image: {
                if (unread.empty()) {
                    return;
                }
                // Stops at the image's last byte; what follows belongs to the next message and
                // stays in the buffer.
                const std::size_t take = std::min(unread.size(), _image.size() - _image_filled);
                std::memcpy(_image.data() + _image_filled, unread.data(), take);
                _image_filled += take;
                _buffer.consume(take);
                if (_image_filled == _image.size()) {
                    _finish_frame(events);
                }
                break;
            }
            case Phase::Stopped:
                return;
        }
    }
}

// Emits the line's event, if it has one, and returns how many bytes to consume, which is less than
// the line when an update has swallowed the start of another message.
std::size_t PluginStreamDecoder::_take_line(std::string_view line, Events& events) {
    const LineKind kind = _line_kind;
    _phase = Phase::Message;
    switch (kind) {
        case LineKind::Header:
            events.push_back(read_header(line, false, 0));
            break;
        case LineKind::HeaderUpdate: {
            // The plugin may send the next message right after an update's closing brace, which
            // the line then swallowed: those bytes are decoded again, byte for byte.
            std::size_t recovered = 0;
            // For {"a":1}T:5 and a line feed, 11 bytes in all, the object ends at 7. The 4 bytes
            // after it are recovered and 7 are consumed, so T:5 is decoded next as a message of
            // its own.
            const std::size_t end = end_of_first_object(line);
            if (end != std::string_view::npos) {
                std::string_view rest = line.substr(end);
                if (rest.starts_with('\n')) {
                    rest.remove_prefix(1);
                }
                recovered = rest.size();
            }
            const std::size_t length = line.size();
            // Without a complete object `end` is npos, so the whole line goes to read_header,
            // which reports why it does not read.
            events.push_back(read_header(line.substr(0, end), true, recovered));
            return length - recovered;
        }
        case LineKind::TextureId:
            events.push_back(read_number_line<TextureIdLine>(line.substr(2)));
            break;
        case LineKind::GalleryStart:
            // "GS" without its colon is a line of no meaning: read and dropped.
            if (line.starts_with("GS:")) {
                events.push_back(read_number_line<GalleryStartLine>(line.substr(3)));
            }
            break;
        case LineKind::AirportData:
            // Bad airport JSON becomes an event with an error; the stream goes on with the next
            // message.
            try {
                events.push_back(AirportDataLine{core::read_json(core::trim(line.substr(2))), {}});
            } catch (const std::exception& error) {
                events.push_back(AirportDataLine{std::nullopt, error.what()});
            }
            break;
    }
    return line.size();
}

// Reads the marker at offset 0, the window id at 2 and the image size at 8, both little-endian.
// The other bytes are not looked at.
void PluginStreamDecoder::_take_frame_header(std::string_view header, Events& events) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
    if (bytes[0] != FRAME_MARKER) {
        _desync(StreamDesync::Cause::InvalidMarker, bytes[0], events);
        return;
    }
    const std::uint32_t window_id = u32_le(bytes + 2);
    const std::uint32_t size = u32_le(bytes + 8);
    // Checked before any buffer is taken, so a nonsense size allocates nothing.
    if (size > MAX_IMAGE_BYTES) {
        _desync(StreamDesync::Cause::ImplausibleSize, size, events);
        return;
    }
    // An id beyond int's range is held at INT_MAX: 4000000000 becomes 2147483647.
    _window_id = static_cast<int>(std::min<std::uint32_t>(window_id, INT_MAX));
    _image = _image_buffers->take(size);
    _image_filled = 0;
    _phase = Phase::Image;
    // No image bytes will follow to complete this frame, so it is finished here with an empty
    // image.
    if (size == 0) {
        _finish_frame(events);
    }
}

void PluginStreamDecoder::_finish_frame(Events& events) {
    // Noted before the image is moved away; prepare uses it to decide whether to receive the next
    // header alone.
    _large_images = _image.size() >= READ_CHUNK;
    events.push_back(
        StreamFrame{_window_id, ImageBuffers::share(_image_buffers, std::move(_image))});
    // The moved-from string is reset so that its size is surely zero.
    _image = {};
    _image_filled = 0;
    _phase = Phase::Message;
}

// Ends decoding for good, since message boundaries can no longer be told. Releasing the buffer
// invalidates the caller's views into it, so nothing may read them after this call.
void PluginStreamDecoder::_desync(StreamDesync::Cause cause, std::uint64_t value, Events& events) {
    events.push_back(StreamDesync{cause, value});
    _phase = Phase::Stopped;
    _buffer.release();
    _image = {};
}

}  // namespace panelora::streaming
