#include <sys/socket.h>
#include <unistd.h>

#include "core/state.hpp"
#include "core/unique_fd.hpp"
#include "fuzz/harnesses.hpp"
#include "streaming/receiver.hpp"

namespace panelora::fuzz {

long long feed_receiver_stream(std::span<const std::uint8_t> input) {
    // A packet socket pair keeps every chunk a read of its own, so the reader meets every split.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return 0;
    }
    const core::UniqueFd reader_end(ends[0]);
    core::UniqueFd writer_end(ends[1]);
    std::size_t offset = 0;
    std::size_t chunk_index = 0;
    while (offset < input.size()) {
        const std::size_t chunk = 1 + input[chunk_index++ % input.size()] % 32;
        const std::size_t size = std::min(chunk, input.size() - offset);
        if (::send(writer_end.get(), input.data() + offset, size, MSG_NOSIGNAL) < 0) {
            break;  // the socket buffer is full: the rest is not fed
        }
        offset += size;
    }
    writer_end.reset();  // the end of the stream

    core::State state;
    streaming::PaneloraReceiver receiver(state, {"127.0.0.1", 0, [] { return false; }});
    receiver.set_callback([](const core::SharedBytes&, int) {});
    return receiver.read_stream(reader_end.get());
}

}  // namespace panelora::fuzz
