/*
 * Feeds byte streams to the plugin stream decoder and checks the events that come out. Streams are
 * put together from a header line, frames and text lines; describe() turns the decoded events into
 * one line of text that a test compares with the expected one. The broad table of streams goes
 * through decode_every_way(), which cuts the same bytes in different ways and demands equal
 * events. Other tests call prepare() and commit() by hand, in that order and with the bytes
 * written in between, to see where an image is stored. The rest cover line and memory limits, the
 * reuse of image buffers and the reading of header fields.
 */
#include "streaming/plugin_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>

#include "support/fake_plugin.hpp"

namespace panelora::streaming {
namespace {

using Events = PluginStreamDecoder::Events;
using test::FakePlugin;

constexpr std::size_t MAX_LINE = PluginStreamDecoder::MAX_LINE_BYTES;
constexpr std::size_t CHUNK = PluginStreamDecoder::READ_CHUNK;

// The shortest valid header. A stream has to begin with a header line before frames and text lines
// are recognised, so nearly all streams here start with it.
const std::string HEADER = "{}\n";

// Shows a line feed as a backslash and an n, so that a description stays on one line; other bytes
// are left as they are.
std::string printable(std::string_view bytes) {
    std::string shown;
    for (const char c : bytes) {
        shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return shown;
}

// One line per event, compact enough for a table of expectations. Library error texts show as
// "!json"; the decoder's own texts in full.
std::string describe(const Events& events) {
    std::string out;
    // Appended piece by piece: GCC 12 warns falsely about "literal" + std::string.
    const auto number_or_error = [&out](const std::optional<long long>& number,
                                        const std::string& error) {
        // A line without a usable number carries the reason instead, shown after an exclamation
        // mark: "T:abc" gives "T!invalid literal for a whole number: 'abc'".
        if (number) {
            out += std::to_string(*number);
        } else {
            out += "!";
            out += error;
        }
    };
    const auto error = [&out](const std::string& text) {
        out += "!";
        // Only the fact that the JSON library complained is kept, so the expected strings do not
        // depend on its wording.
        out += text.starts_with("[json.exception") ? "json" : text;
    };
    for (const PluginStreamEvent& event : events) {
        out += out.empty() ? "" : " | ";
        if (const auto* header = std::get_if<StreamHeader>(&event)) {
            (out += header->update ? "U'" : "H'") += printable(header->text) += "'";
            // Left out when zero, so "+21" appears only where an update line had swallowed bytes
            // that are decoded again.
            if (header->recovered_bytes > 0) {
                (out += " +") += std::to_string(header->recovered_bytes);
            }
            if (!header->error.empty()) {
                out += " ";
                error(header->error);
            }
        } else if (const auto* frame = std::get_if<StreamFrame>(&event)) {
            ((out += "F") += std::to_string(frame->window_id)) += ":";
            // Up to 32 bytes are shown as they are; a longer image shows only its size, for
            // example "200000B".
            out += frame->image->size() <= 32 ? printable(*frame->image)
                                              : std::to_string(frame->image->size()) + "B";
        } else if (const auto* texture = std::get_if<TextureIdLine>(&event)) {
            out += "T";
            number_or_error(texture->id, texture->error);
        } else if (const auto* gallery = std::get_if<GalleryStartLine>(&event)) {
            out += "GS";
            number_or_error(gallery->count, gallery->error);
        } else if (const auto* airport = std::get_if<AirportDataLine>(&event)) {
            out += "A";
            if (airport->data) {
                out += airport->data->dump();
            } else {
                error(airport->error);
            }
        } else if (const auto* desync = std::get_if<StreamDesync>(&event)) {
            ((out += "desync: ") += desync->reason()) += " " + std::to_string(desync->value);
        } else if (const auto* end = std::get_if<StreamEnd>(&event)) {
            (out += end->orderly ? "orderly end: " : "end: ") += end->reason;
        }
    }
    return out;
}

// The first three ways hand bytes to feed(), differing in the size of the pieces. InPlace writes
// into the decoder's own memory through prepare() and commit().
enum class Feeding { Whole, ByteByByte, RandomPieces, InPlace };

// The stream decoded to its end, fed as `feeding` says (piece sizes from `seed`).
Events decode(std::string_view stream, Feeding feeding, unsigned seed = 0) {
    // A new decoder for each run, since one that has stopped or finished gives no more events.
    PluginStreamDecoder decoder;
    Events events;
    std::mt19937 random(seed);
    std::size_t offset = 0;
    // An empty stream skips the loop altogether, and finish() alone produces its one event.
    while (offset < stream.size()) {
        std::size_t piece = stream.size() - offset;
        if (feeding == Feeding::ByteByByte) {
            piece = 1;
        } else if (feeding == Feeding::RandomPieces) {
            // mostly small pieces, now and then one across many messages
            piece = std::min<std::size_t>(
                piece, random() % 4 == 0 ? random() % 100'000 + 1 : random() % 20 + 1);
        }
        if (feeding == Feeding::InPlace) {
            const std::span<char> space = decoder.prepare();
            // The piece is bounded by what is left of the stream, by the space offered and by a
            // random size. The loop also runs on after a desync, so prepare() must keep offering
            // at least one byte, or the offset would stand still.
            piece = std::min({piece, space.size(), std::size_t{random() % 70'000 + 1}});
            std::memcpy(space.data(), stream.data() + offset, piece);
            // Only the first `piece` bytes of the space were written, so only those are committed;
            // the next round asks for space again.
            decoder.commit(piece, events);
        } else {
            decoder.feed(stream.substr(offset, piece), events);
        }
        offset += piece;
    }
    // Reports how the stream ended, which depends on whether something was left half read. It has
    // to follow the last byte.
    decoder.finish(events);
    return events;
}

// Decodes `stream` whole, byte by byte, in random pieces and in place: the same events each way.
Events decode_every_way(std::string_view stream) {
    // The reference for the other ways. Only this result is compared with the expected text, so
    // the others are covered by being equal to it.
    const Events whole = decode(stream, Feeding::Whole);
    const Events bytes = decode(stream, Feeding::ByteByByte);
    EXPECT_TRUE(bytes == whole) << "byte by byte: " << describe(bytes);
    // Each seed gives different cuts, and the same ones on each run, so the seed in the failure
    // message is enough to repeat it.
    for (unsigned seed = 1; seed <= 3; ++seed) {
        EXPECT_TRUE(decode(stream, Feeding::RandomPieces, seed) == whole) << "pieces " << seed;
        EXPECT_TRUE(decode(stream, Feeding::InPlace, seed) == whole) << "in place " << seed;
    }
    return whole;
}

// A frame header announcing `size` image bytes.
std::string frame_header(std::uint32_t window, std::uint32_t size) {
    // An empty frame supplies the 16 header bytes, and its size field at offsets 8 to 11 is then
    // overwritten.
    std::string header = FakePlugin::frame(window, "").substr(0, 16);
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: 50,000,001 is 0x02FAF081 and is stored as 81 F0 FA 02. The cast keeps
        // just the low eight bits of each shifted value.
        header[8 + i] = static_cast<char>(size >> (8 * i));
    }
    return header;
}

TEST(PluginStreamTest, EveryStreamShapeDecodesTheSameWhateverThePieces) {
    // Announces 10,000 image bytes but ends after 5,000 of them.
    const std::string cut_frame =
        FakePlugin::frame(2, std::string(10000, 'x')).substr(0, 16 + 5000);
    // An update line runs to its line feed, and what follows the closing brace is decoded again.
    // In the case with "+21", the swallowed part is a frame's 16 header bytes and "line\n", five
    // more; the frame still comes out whole. With "{}  \n" the three bytes are two blanks and the
    // line feed, and the first blank, byte 32, is then taken for a frame marker.
    const struct {
        const char* name;
        std::string stream;
        std::string events;
    } cases[] = {
        {"nothing at all", "", "orderly end: Connection closed during header read"},
        {"header only", HEADER, "H'{}' | orderly end: Stream closed during initial read"},
        {"header cut before its line feed", "{}", "H'{}' | end: Stream closed during initial read"},
        {"blank header line", " \r\n", "H'' | orderly end: Stream closed during initial read"},
        {"invalid UTF-8 left out of the header",
         "{\"aircraft\": \"A\xff\xfe"
         "320\"}\n",
         "H'{\"aircraft\": \"A320\"}' | orderly end: Stream closed during initial read"},
        {"header that is no object", "[1]\n",
         "H'[1]' !the header is not a JSON object | orderly end: Stream closed during initial "
         "read"},
        {"frames, heartbeat, background, ids beyond INT32_MAX",
         HEADER + FakePlugin::frame(3, "abc") + FakePlugin::frame(3, "") +
             FakePlugin::frame(255, "bg") + FakePlugin::frame(0xFFFFFFFF, "top") +
             FakePlugin::frame(1, std::string(200'000, 'i')),
         "H'{}' | F3:abc | F3: | F255:bg | F2147483647:top | F1:200000B"
         " | orderly end: Stream closed during initial read"},
        {"texture ids: whole numbers between blanks only",
         HEADER + "T:42\nT: 7 \r\nT:-3\nT:abc\nT:+1\nT:4 2\nT:99999999999999999999\nT:",
         "H'{}' | T42 | T7 | T-3 | T!invalid literal for a whole number: 'abc'"
         " | T!invalid literal for a whole number: '+1' | T!invalid literal for a whole number: '4 "
         "2'"
         " | T!invalid literal for a whole number: '99999999999999999999'"
         " | T!invalid literal for a whole number: '' | end: Stream closed during initial read"},
        {"gallery starts; GS without colon is ignored", HEADER + "GS:5\nGS: 12 \r\nGSX\nGS\nGS:x\n",
         "H'{}' | GS5 | GS12 | GS!invalid literal for a whole number: 'x'"
         " | orderly end: Stream closed during initial read"},
        {"airport data", HEADER + "A: {\"icao\": \"KSEA\"}\nA:{broken\n",
         "H'{}' | A{\"icao\":\"KSEA\"} | A!json | orderly end: Stream closed during initial read"},
        {"header update ended by its line feed", HEADER + "{\"status\": \"scanning\"}\n",
         "H'{}' | U'{\"status\": \"scanning\"}' | orderly end: Stream closed during initial read"},
        {"header update swallowing a frame up to a line feed inside its image",
         HEADER + "{}" + FakePlugin::frame(5, "line\nfeed inside"),
         "H'{}' | U'{}' +21 | F5:line\\nfeed inside | orderly end: Stream closed during initial "
         "read"},
        {"header update swallowing the last line, cut short by the end", HEADER + "{}T:7",
         "H'{}' | U'{}' +3 | T7 | end: Stream closed during initial read"},
        {"two updates on one line", HEADER + "{}{\"a\": \"}\"}\n",
         "H'{}' | U'{}' +11 | U'{\"a\": \"}\"}' | orderly end: Stream closed during initial read"},
        {"blanks after an update's brace are read again, as a frame header",
         HEADER + "{}  \n" + FakePlugin::frame(1, "x"),
         "H'{}' | U'{}' +3 | desync: Protocol Desync: Invalid Header Byte 32"},
        {"update that is only a brace", HEADER + "{\n",
         "H'{}' | U'{' !json | orderly end: Stream closed during initial read"},
        {"update without an end", HEADER + "{\"a\": 1",
         "H'{}' | U'{\"a\": 1' !json | end: Stream closed during initial read"},
        {"wrong marker; nothing after it is decoded",
         HEADER + FakePlugin::frame(1, "x", '?') + FakePlugin::frame(1, "never"),
         "H'{}' | desync: Protocol Desync: Invalid Header Byte 63"},
        {"T without colon is a frame header", HEADER + "Tx" + std::string(14, '\0'),
         "H'{}' | desync: Protocol Desync: Invalid Header Byte 84"},
        {"largest image size announced, then cut", HEADER + frame_header(1, 50'000'000),
         "H'{}' | end: Stream closed during Image data read"},
        {"implausible image size", HEADER + frame_header(1, 50'000'001) + FakePlugin::frame(1, "x"),
         "H'{}' | desync: Protocol Desync: Implausible Size 50000001"},
        {"cut inside a frame header", HEADER + std::string("!\0\1", 3),
         "H'{}' | end: Stream closed during packet header read"},
        {"cut inside an image", HEADER + cut_frame,
         "H'{}' | end: Stream closed during Image data read"},
        {"one stray byte at the end", HEADER + "!",
         "H'{}' | end: Stream closed during initial read"},
    };
    // In the table an end is "orderly" when nothing is half read. A text line without its line
    // feed is still decoded but makes the end a plain one: "{}T:7" gives T7 and then "end:".
    for (const auto& c : cases) {
        // The streams themselves hardly show in a failure, so the case's name is added to it.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(decode_every_way(c.stream)), c.events);
    }
}

TEST(PluginStreamTest, TextLinesAreLimitedLineFeedIncluded) {
    const auto texture_line = [](std::size_t length) {  // "T:   ...   5\n", `length` bytes
        // Four bytes are fixed, "T:" and "5\n", and the rest is filled with blanks. A length below
        // 4 would wrap round, as it is unsigned.
        return "T:" + std::string(length - 4, ' ') + "5\n";
    };
    // Exactly at the limit, line feed included, the line is still read, and the blanks before the
    // 5 do not matter.
    EXPECT_EQ(describe(decode_every_way(HEADER + texture_line(MAX_LINE))),
              "H'{}' | T5 | orderly end: Stream closed during initial read");
    EXPECT_EQ(describe(decode_every_way(HEADER + texture_line(MAX_LINE + 1))),
              "H'{}' | desync: Protocol Desync: Text line too long 1048576");
    // The limit's worth of blanks plus the line feed is one byte too many. As the header itself
    // fails, no header event comes first.
    EXPECT_EQ(describe(decode_every_way(std::string(MAX_LINE, ' ') + "\n")),
              "desync: Protocol Desync: Text line too long 1048576")
        << "the header line too";

    // A line that never ends is given up as soon as it is too long, and held until then only.
    PluginStreamDecoder decoder;
    // "A:" and the braces make exactly MAX_LINE bytes with no line feed yet, so the decoder is
    // still waiting and reports only the header.
    Events events = decoder.feed(HEADER + "A:" + std::string(MAX_LINE - 2, '{'));
    EXPECT_EQ(describe(events), "H'{}'");
    // Even while waiting for a line feed, the decoder may hold no more than one full line and one
    // chunk.
    EXPECT_LE(decoder.buffer_capacity(), MAX_LINE + CHUNK);
    // This byte takes the line over the limit, and the desync comes at once, without a line feed
    // having been seen.
    decoder.feed("{", events);
    EXPECT_EQ(describe(events), "H'{}' | desync: Protocol Desync: Text line too long 1048576");
}

TEST(PluginStreamTest, NothingIsDecodedAfterADesyncOrTheEnd) {
    PluginStreamDecoder desynchronised;
    // The question mark and 15 zeros fill a whole 16-byte frame header, whose first byte is then
    // found to be no marker.
    EXPECT_EQ(describe(desynchronised.feed(HEADER + "?" + std::string(15, '\0'))),
              "H'{}' | desync: Protocol Desync: Invalid Header Byte 63");
    EXPECT_TRUE(desynchronised.stopped());
    EXPECT_TRUE(desynchronised.feed(FakePlugin::frame(1, "x")).empty());
    // A desync is the last event of its stream: finish() adds no end after it.
    EXPECT_TRUE(desynchronised.finish().empty());

    PluginStreamDecoder ended;
    ended.feed(HEADER);
    EXPECT_EQ(describe(ended.finish()), "orderly end: Stream closed during initial read");
    EXPECT_TRUE(ended.feed(FakePlugin::frame(1, "x")).empty());
    // The end is reported once; a second finish() gives nothing.
    EXPECT_TRUE(ended.finish().empty());
}

TEST(PluginStreamTest, LargeImagesAreReceivedInTheFrameItself) {
    constexpr std::size_t SIZE = 1 << 20;
    PluginStreamDecoder decoder;
    Events events =
        decoder.feed(HEADER + frame_header(4, SIZE) + std::string(100, 'a'));  // the image begins
    const std::span<char> space = decoder.prepare();
    // 100 bytes of the image came with the header, so one span has to cover the remaining
    // 1,048,476.
    ASSERT_EQ(space.size(), SIZE - 100) << "the rest of the image, in one place";
    std::memset(space.data(), 'b', space.size());
    decoder.commit(space.size(), events);
    // Fatal, because the next line reads the second event; the first is the stream header.
    ASSERT_EQ(events.size(), 2u);
    const core::SharedBytes image = std::get<StreamFrame>(events[1]).image;
    // Equal addresses show that the bytes were not copied after being received, which equal
    // contents alone could not show.
    EXPECT_EQ(image->data() + 100, space.data()) << "received where the frame keeps its image";
    EXPECT_EQ(*image, std::string(100, 'a') + std::string(SIZE - 100, 'b'));

    // After a large image the next header is received alone, and all of a large image's rest
    // (shorter than a chunk here) goes in place: none of its bytes pass through the buffer.
    const std::span<char> header = decoder.prepare();
    const std::string next = frame_header(5, CHUNK + 1000);
    // Just the 16 bytes of a frame header are offered. A larger space could take in the beginning
    // of the image, which would then have to be copied.
    ASSERT_EQ(header.size(), next.size());
    std::memcpy(header.data(), next.data(), next.size());
    // commit() appends to the list it is given, so the earlier events are removed before the new
    // frame is counted.
    events.clear();
    decoder.commit(header.size(), events);
    const std::span<char> whole = decoder.prepare();
    ASSERT_EQ(whole.size(), CHUNK + 1000);
    // The image arrives in two parts. After two thirds of a chunk, the rest is a third of a chunk
    // plus 1000 bytes, and prepare() must still offer exactly that.
    std::memset(whole.data(), 'c', 2 * CHUNK / 3);
    decoder.commit(2 * CHUNK / 3, events);
    const std::span<char> rest = decoder.prepare();
    ASSERT_EQ(rest.size(), CHUNK + 1000 - 2 * CHUNK / 3);
    std::memset(rest.data(), 'd', rest.size());
    decoder.commit(rest.size(), events);
    ASSERT_EQ(events.size(), 1u);
    // The two letters meet where the first commit ended, so a part put in the wrong place would
    // show up here.
    EXPECT_EQ(*std::get<StreamFrame>(events[0]).image,
              std::string(2 * CHUNK / 3, 'c') + std::string(rest.size(), 'd'));
}

TEST(PluginStreamTest, ImageBuffersComeBackOnlyWhenTheLastHolderLetsGo) {
    // Frames of changing sizes, each let go before the next (a buffer is then taken again);
    // every image must hold its own bytes, none of the frame before.
    const std::size_t sizes[] = {100'000, 100'000, 30, 150'000, 70'000, 0, 90'000};
    PluginStreamDecoder decoder;
    decoder.feed(HEADER);
    const char* first_buffer = nullptr;
    char fill = 'a';
    for (const std::size_t size : sizes) {
        // Each image has a letter of its own, from 'a' to 'g', so bytes left over from an earlier
        // frame would be noticed.
        const std::string image(size, fill++);
        // Events and frame live for one round of the loop only. Both let go of the image at its
        // end, before the next frame is fed.
        const Events events = decoder.feed(FakePlugin::frame(1, image));
        ASSERT_EQ(events.size(), 1u);
        const core::SharedBytes frame = std::get<StreamFrame>(events[0]).image;
        EXPECT_EQ(*frame, image) << size;
        // The first round notes the address. The only other size of 100,000 comes directly after
        // it and must get the same memory.
        if (first_buffer == nullptr) {
            first_buffer = frame->data();
        } else if (size == 100'000) {
            EXPECT_EQ(frame->data(), first_buffer) << "the first frame's buffer, taken again";
        }
    }

    // While a frame is held (by a client still sending it), its buffer is nobody else's.
    auto buffers = std::make_shared<ImageBuffers>();
    // share() is given the pool as well as the buffer, so that the buffer can return to the pool
    // when the last holder lets go.
    core::SharedBytes held = ImageBuffers::share(buffers, buffers->take(1000));
    core::SharedBytes other_holder = held;
    held.reset();
    // One holder is gone, but the other still has the image, so nothing has come back yet.
    EXPECT_EQ(buffers->kept(), 0u);
    EXPECT_NE(buffers->take(1000).data(), other_holder->data());
    other_holder.reset();
    // Only now has the last holder let go, and the buffer is in the pool.
    EXPECT_EQ(buffers->kept(), 1u);

    // Kept: a few buffers and a few megabytes, no more.
    EXPECT_TRUE(ImageBuffers::share(buffers, buffers->take(ImageBuffers::KEPT_BYTES + 1)));
    // The count falls from 1 to 0: taking the big buffer used up the one that was kept, and the
    // big one is not kept in its place. The shared pointer is a temporary, so it is already gone
    // here.
    EXPECT_EQ(buffers->kept(), 0u) << "a buffer past the byte limit is not kept";
    std::vector<core::SharedBytes> frames;
    // The frames are all held at once, so each needs its own buffer. Clearing the list then
    // returns twice as many as the pool keeps, and half of them are dropped.
    for (std::size_t i = 0; i < 2 * ImageBuffers::KEPT_BUFFERS; ++i) {
        frames.push_back(ImageBuffers::share(buffers, buffers->take(10)));
    }
    frames.clear();
    EXPECT_EQ(buffers->kept(), ImageBuffers::KEPT_BUFFERS);
}

TEST(PluginStreamTest, TheBufferStaysSmallWhateverIsFedAtOnce) {
    std::string stream = HEADER;
    for (int i = 0; i < 2000; ++i) {
        // Image sizes run from 10,000 to 10,006, so messages do not keep falling on the same
        // places within a chunk.
        stream += FakePlugin::frame(1, std::string(10'000 + i % 7, 'i')) + "T:1\n";
    }
    PluginStreamDecoder decoder;
    const Events events = decoder.feed(stream);
    // One header, then a frame and a texture id from each of the 2000 rounds: 4001 events.
    EXPECT_EQ(events.size(), 1 + 2 * 2000u);
    // About 20 MB went in with a single call, yet the buffer may grow to two chunks at most, so
    // the decoder has to work through its input piece by piece.
    EXPECT_LE(decoder.buffer_capacity(), 2 * CHUNK);
}

TEST(PluginStreamTest, HeaderFieldsAreReadInOrderAndKeptUpToAFailure) {
    // The decoder is a temporary, but the events are returned by value and outlive it. The
    // references taken below point into them.
    const Events read = PluginStreamDecoder().feed(
        R"({"aircraft": "B738", "path": "/x/B738", "texture_name": "panel", "status": "scanning",)"
        R"( "width": 2048, "height": 1024, "windows": [{"id": 1, "name": "PFD", "x": 0,)"
        R"( "y": 512, "w": 512, "h": 512}, {"id": 2}]})"
        "\n");
    ASSERT_EQ(read.size(), 1u);
    const auto& whole = std::get<StreamHeader>(read[0]);
    EXPECT_TRUE(whole.complete());
    EXPECT_EQ(whole.header.aircraft, "B738");
    EXPECT_EQ(whole.header.path, "/x/B738");
    EXPECT_EQ(whole.header.texture_name, "panel");
    EXPECT_EQ(whole.header.status, "scanning");
    EXPECT_EQ(whole.header.texture_size, std::make_pair(2048, 1024));
    // A window without a name is called "Win" and its id.
    EXPECT_EQ(whole.header.windows, (WindowMap{{1, "PFD"}, {2, "Win2"}}));
    // A rectangle holds its edges, not its size: y 512 and h 512 give a lower edge of 1024.
    // Missing numbers count as 0, as for window 2.
    EXPECT_EQ(whole.header.rects,
              (std::map<int, WindowRect>{{1, {0, 512, 512, 1024}}, {2, {0, 0, 0, 0}}}));

    const Events defaults = PluginStreamDecoder().feed("{\"path\": \"\", \"windows\": null}\n");
    const auto& empty = std::get<StreamHeader>(defaults[0]);
    EXPECT_TRUE(empty.complete());
    EXPECT_EQ(empty.header.aircraft, "Unknown");
    EXPECT_EQ(empty.header.path, std::nullopt) << "an empty path sets nothing";
    EXPECT_EQ(empty.header.status, "ready");
    // An empty map and an unset one differ: empty means the list was read and has no windows,
    // unset means that reading never got that far.
    EXPECT_EQ(empty.header.windows, WindowMap{}) << "a header without windows empties the list";

    const Events numbers = PluginStreamDecoder().feed(
        R"({"width": 512.9, "height": -3.5, "windows": [{"id": 2147483647.5}]})"
        "\n"
        R"({"aircraft": "A", "width": 1, "height": 2147483648.0})"
        "\n");
    const auto& cut = std::get<StreamHeader>(numbers[0]);
    // Fractions are cut towards zero, so -3.5 becomes -3 and not -4.
    EXPECT_EQ(cut.header.texture_size, std::make_pair(512, -3)) << "fractions are cut off";
    // 2147483647.5 is accepted because its fraction is cut off before it has to fit; 2147483648.0,
    // in the next line of the stream, is one too many.
    EXPECT_EQ(cut.header.windows, (WindowMap{{INT_MAX, "Win2147483647"}}));
    const auto& beyond = std::get<StreamHeader>(numbers[1]);
    EXPECT_EQ(beyond.error, "height is beyond a whole number's range");
    EXPECT_EQ(beyond.header.aircraft, "A");
    // The width of 1 was fine, but the two numbers are set together, so a bad height leaves both
    // unset.
    EXPECT_EQ(beyond.header.texture_size, std::nullopt);

    const Events failed = PluginStreamDecoder().feed(
        R"({"aircraft": "C172", "path": "/c", "width": "wide", "windows": [{"id": 1}]})"
        "\n");
    const auto& part = std::get<StreamHeader>(failed[0]);
    EXPECT_FALSE(part.complete());
    // Only part of the message is compared, as the rest of the text is the JSON library's.
    EXPECT_NE(part.error.find("type must be number"), std::string::npos) << part.error;
    EXPECT_EQ(part.header.aircraft, "C172");
    EXPECT_EQ(part.header.path, "/c");
    // The line has no status, yet the default is there: status is read before the failing width.
    EXPECT_EQ(part.header.status, "ready");
    EXPECT_EQ(part.header.texture_size, std::nullopt);
    // The windows in this line are valid but stay unset, since they come after the size.
    EXPECT_EQ(part.header.windows, std::nullopt) << "nothing after the failing field";
}

}  // namespace
}  // namespace panelora::streaming
