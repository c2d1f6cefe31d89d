/*
 * Decodes one input three ways and demands the same events from each: whole, cut into small
 * pieces, and copied into the decoder's own buffer. The result of the whole feed serves as the
 * reference, so the order and limits of its events need checking only once. A broken rule aborts
 * through require; otherwise the number of frames goes back to the caller.
 */
#include <algorithm>
#include <cstring>
#include <variant>

#include "fuzz/harness_checks.hpp"
#include "fuzz/harnesses.hpp"
#include "streaming/plugin_stream.hpp"

namespace panelora::fuzz {

namespace {

using streaming::PluginStreamDecoder;
using Events = PluginStreamDecoder::Events;

// Compared with the buffer's capacity rather than its content, so growth still shows after the
// bytes were consumed.
constexpr std::size_t BUFFER_BOUND =
    PluginStreamDecoder::MAX_LINE_BYTES + PluginStreamDecoder::READ_CHUNK;

// Fed in pieces of 1 to 32 bytes, their sizes taken from the input itself.
Events decode_fed_in_pieces(Input input) {
    PluginStreamDecoder decoder;
    Events events;
    std::size_t offset = 0;
    std::size_t index = 0;
    while (offset < input.size()) {
        // A byte of 0 gives a piece of 1, 31 gives 32 and 32 gives 1 again. A piece is at least
        // one byte, so the loop advances, and an empty input skips it and its modulo by the size.
        const std::size_t piece =
            std::min<std::size_t>(1 + input[index++ % input.size()] % 32, input.size() - offset);
        decoder.feed(as_text(input.subspan(offset, piece)), events);
        offset += piece;
        require(decoder.buffer_capacity() <= BUFFER_BOUND, "the decoder's buffer grew unbounded");
    }
    decoder.finish(events);
    return events;
}

// Received in place, as the link does, in reads of up to a few kilobytes.
Events decode_received_in_place(Input input) {
    PluginStreamDecoder decoder;
    Events events;
    std::size_t offset = 0;
    std::size_t index = 0;
    // Unlike the loop above, this one asks for no more space once the decoder has stopped, though
    // input may be left.
    while (offset < input.size() && !decoder.stopped()) {
        const std::span<char> space = decoder.prepare();
        // The input byte asks for 1 to 9436 bytes (255 * 37 + 1); the offered space and the rest
        // of the input cap that.
        const std::size_t read = std::min({space.size(), input.size() - offset,
                                           1 + std::size_t{input[index++ % input.size()]} * 37});
        std::memcpy(space.data(), input.data() + offset, read);
        decoder.commit(read, events);
        offset += read;
        require(decoder.buffer_capacity() <= BUFFER_BOUND, "the decoder's buffer grew unbounded");
    }
    decoder.finish(events);
    return events;
}

bool ends_the_stream(const streaming::PluginStreamEvent& event) {
    return std::holds_alternative<streaming::StreamEnd>(event) ||
           std::holds_alternative<streaming::StreamDesync>(event);
}

}  // namespace

long long feed_receiver_stream(Input input) {
    PluginStreamDecoder whole_decoder;
    Events whole = whole_decoder.feed(as_text(input));
    whole_decoder.finish(whole);
    require(whole_decoder.feed("more").empty(), "a finished decoder still decodes");

    require(decode_fed_in_pieces(input) == whole, "the events depend on how the stream was cut");
    require(decode_received_in_place(input) == whole,
            "receiving in place decodes differently from feeding");

    // This holds for an empty input too, where finish has to supply the end.
    require(!whole.empty() && ends_the_stream(whole.back()), "the stream has no end");
    long long frames = 0;
    for (std::size_t index = 0; index < whole.size(); ++index) {
        const auto& event = whole[index];
        // Together with the check before the loop this leaves exactly one ending event, in last
        // place.
        require(index + 1 == whole.size() || !ends_the_stream(event), "events after the end");
        if (const auto* header = std::get_if<streaming::StreamHeader>(&event)) {
            require(header->update == (index > 0), "the first line is the only first header");
            require(header->recovered_bytes == 0 || header->update, "a first header gave back");
        } else if (const auto* frame = std::get_if<streaming::StreamFrame>(&event)) {
            require(index > 0, "a frame before the header");
            // The image pointer is tested first, since the size is read through it.
            require(frame->image && frame->image->size() <= PluginStreamDecoder::MAX_IMAGE_BYTES &&
                        frame->window_id >= 0,
                    "a frame beyond the limits");
            ++frames;
        }
    }
    return frames;
}

}  // namespace panelora::fuzz
