#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/formats/json.hpp"
#include "core/formats/shared_bytes.hpp"

// The byte stream the companion plugin sends on its texture link, decoded without any socket:
// the header line that opens a connection, then frames (a 16-byte header and one image) and the
// short text messages between them.
namespace panelora::streaming {

using WindowMap = std::map<int, std::string>;

// A window's rectangle in texture pixels, origin at the texture's bottom-left.
struct WindowRect {
    double left = 0, bottom = 0, right = 0, top = 0;
    bool operator==(const WindowRect&) const = default;
};

// What a header tells, read field by field in the order below. A header that fails part-way (a
// field of the wrong kind) keeps the fields read before the failure: the link applies those and
// leaves the rest as they were.
struct PluginHeader {
    std::optional<std::string> aircraft;      // "Unknown" when the header names none
    std::optional<std::string> path;          // only when the header gives a non-empty one
    std::optional<std::string> texture_name;  // "" when absent
    std::optional<std::string> status;        // "ready" when absent
    std::optional<std::pair<int, int>> texture_size;
    std::optional<WindowMap> windows;  // read last, together with the rectangles
    std::map<int, WindowRect> rects;
    bool operator==(const PluginHeader&) const = default;
};

// The first line of a connection (`update` false) or a header update within the stream.
struct StreamHeader {
    bool update = false;
    // The header's text, invalid UTF-8 left out, blanks trimmed; empty for a blank line, which
    // sets nothing.
    std::string text;
    PluginHeader header;
    // Why reading the header stopped (not JSON, not an object, a field of the wrong kind); empty
    // when it was read whole.
    std::string error;
    // An update whose line held more than its object (the plugin sent what followed without a
    // line feed): that many bytes after the object are decoded again as stream.
    std::size_t recovered_bytes = 0;

    // Read whole: the link reports the new window list.
    bool complete() const { return error.empty() && header.windows.has_value(); }
    bool operator==(const StreamHeader&) const = default;
};

// One image for a window; an empty image is a heartbeat (the window's image did not change).
// Window ids beyond INT32_MAX are given as INT32_MAX.
struct StreamFrame {
    int window_id = 0;
    core::SharedBytes image;
    friend bool operator==(const StreamFrame& a, const StreamFrame& b);
};

// "T:" line: the texture id the plugin detected, or why the number did not read.
struct TextureIdLine {
    std::optional<long long> id;
    std::string error;
    bool operator==(const TextureIdLine&) const = default;
};

// "GS:" line: how many gallery images follow, or why the number did not read.
struct GalleryStartLine {
    std::optional<long long> count;
    std::string error;
    bool operator==(const GalleryStartLine&) const = default;
};

// "A:" line: airport data, or why it is not JSON.
struct AirportDataLine {
    std::optional<Json> data;
    std::string error;
    bool operator==(const AirportDataLine&) const = default;
};

// The stream cannot be followed any further; the connection has to be rebuilt.
struct StreamDesync {
    enum class Cause { InvalidMarker, ImplausibleSize, LineTooLong };
    Cause cause = Cause::InvalidMarker;
    // The marker byte, the announced image size, or the line limit that was passed.
    std::uint64_t value = 0;

    std::string reason() const;
    bool operator==(const StreamDesync&) const = default;
};

// The stream ended; `reason` says inside what. `orderly`: it ended where a message could begin
// (before the header line, or right after a complete message), as when X-Plane quits and the
// plugin closes its side: an ordinary end, not a connection cut short.
struct StreamEnd {
    std::string reason;
    bool orderly = false;
    bool operator==(const StreamEnd&) const = default;
};

using PluginStreamEvent = std::variant<StreamHeader, StreamFrame, TextureIdLine, GalleryStartLine,
                                       AirportDataLine, StreamDesync, StreamEnd>;

// `text`, blanks around it trimmed, as a whole decimal number (a leading minus allowed, no plus,
// nothing else); nothing when it is not one or does not fit.
std::optional<long long> whole_number(std::string_view text);

// Image buffers that come back once every holder of a frame has let go of it, so that a stream
// of frames neither allocates nor clears a buffer for each (fresh pages are costly to fault in).
// A few buffers and a few megabytes are kept; any thread may let a frame go.
class ImageBuffers {
  public:
    static constexpr std::size_t KEPT_BUFFERS = 8;
    static constexpr std::size_t KEPT_BYTES = 16 * 1024 * 1024;

    // A buffer of `size` bytes, its content undefined.
    std::string take(std::size_t size);
    // The image as shared bytes; its buffer comes back to `buffers` when the last holder lets go.
    static core::SharedBytes share(const std::shared_ptr<ImageBuffers>& buffers, std::string image);
    std::size_t kept() const;

  private:
    struct Held;
    void _give_back(std::string image);

    mutable std::mutex _mutex;
    std::vector<std::string> _free;
    std::size_t _free_bytes = 0;
};

// Decodes one connection's stream incrementally: bytes go in as they arrive, in pieces of any
// size, and every message completed by them comes out as an event, the same events whatever the
// pieces. After a desync or the end of the stream it takes nothing more.
//
// Besides the image being read it holds at most one text line (MAX_LINE_BYTES) and one read
// chunk. Large images are received straight into the frame's own buffer (prepare/commit), or
// copied once from fed bytes into it.
//
// Not thread-safe: one reader drives it.
class PluginStreamDecoder {
  public:
    using Events = std::vector<PluginStreamEvent>;

    // The most image bytes one frame may announce; more means the stream is corrupt.
    static constexpr std::uint32_t MAX_IMAGE_BYTES = 50'000'000;
    // The longest text line accepted, line feed included.
    static constexpr std::size_t MAX_LINE_BYTES = 1 << 20;
    // The most bytes buffered at once for text and frame headers.
    static constexpr std::size_t READ_CHUNK = 64 * 1024;

    // Decodes `bytes`, the continuation of everything fed before, and appends the events they
    // complete to `events`.
    void feed(std::string_view bytes, Events& events);
    Events feed(std::string_view bytes);

    // For a reader that receives in place: where the next bytes should go (the rest of a large
    // image, or the decoder's own buffer), then commit() with how many were written there.
    std::span<char> prepare();
    void commit(std::size_t count, Events& events);

    // The stream ended. A text line the end cut short counts as read, as the plugin's last line
    // may lack its line feed; then comes StreamEnd, or the StreamDesync the last bytes caused.
    void finish(Events& events);
    Events finish();

    // Whether the space prepare() handed out last is the image's own (its size is then exactly
    // what the image still lacks, so a reader may wait for all of it).
    bool receiving_image() const { return _prepared_image; }
    // Takes nothing more: after a desync or finish().
    bool stopped() const;
    // Bytes reserved for text and frame headers (not counting the image being read).
    std::size_t buffer_capacity() const;

  private:
    enum class Phase { Line, Message, FrameHeader, Image, Stopped };
    enum class LineKind { Header, HeaderUpdate, TextureId, GalleryStart, AirportData };

    // Unread bytes in one block; it grows only as far as a line and a chunk need.
    class Buffer {
      public:
        std::string_view unread() const { return {_data.get() + _begin, _end - _begin}; }
        void consume(std::size_t count);
        std::span<char> prepare(std::size_t count);
        void commit(std::size_t count) { _end += count; }
        std::size_t capacity() const { return _capacity; }
        void release();

      private:
        std::unique_ptr<char[]> _data;
        std::size_t _capacity = 0;
        std::size_t _begin = 0;
        std::size_t _end = 0;
    };

    void _decode(Events& events);
    // Handles a complete line (line feed included when there was one); returns the bytes to
    // consume, fewer than the line's when a header update gives some back.
    std::size_t _take_line(std::string_view line, Events& events);
    void _take_frame_header(std::string_view header, Events& events);
    void _finish_frame(Events& events);
    void _desync(StreamDesync::Cause cause, std::uint64_t value, Events& events);
    std::string _end_reason() const;

    Phase _phase = Phase::Line;
    LineKind _line_kind = LineKind::Header;
    std::size_t _scanned = 0;  // bytes of the current line already searched for its line feed
    bool _ending = false;      // finish(): a line without line feed is complete
    Buffer _buffer;
    bool _prepared_image = false;  // the last prepare() handed out image space
    bool _large_images = false;    // the last frame's image was received in place
    std::shared_ptr<ImageBuffers> _image_buffers = std::make_shared<ImageBuffers>();
    std::string _image;
    std::size_t _image_filled = 0;
    int _window_id = 0;
};

}  // namespace panelora::streaming
