// Texture link throughput: the fake plugin sends 200 KB frames as fast as the socket takes them;
// the receiver reads and delivers them. Measured against a plain socket read loop over the same
// kind of stream in the same run, and beside the stream decoder alone, fed from memory the way the
// link receives.
//
//   receiver_throughput [--frames N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/state.hpp"
#include "streaming/plugin_stream.hpp"
#include "streaming/receiver.hpp"
#include "support/fake_plugin.hpp"

using namespace panelora;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t IMAGE_BYTES = 200 * 1024;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void send_frames(test::FakePlugin& plugin, int frames) {
    const std::string frame = test::FakePlugin::frame(1, std::string(IMAGE_BYTES, 'i'));
    for (int i = 0; i < frames; ++i) {
        plugin.send_raw(frame);
    }
}

// Reads the whole stream with recv into one buffer and nothing else.
double plain_read(int frames) {
    test::FakePlugin plugin;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(plugin.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    plugin.wait_for_connections(1);
    std::vector<char> buffer(1 << 20);
    std::size_t header = 0;
    while (header == 0 || buffer[header - 1] != '\n') {  // the header line, byte by byte
        header += static_cast<std::size_t>(::recv(fd, buffer.data() + header, 1, 0));
    }
    const std::size_t total = static_cast<std::size_t>(frames) * (16 + IMAGE_BYTES);
    const auto start = Clock::now();
    std::thread sender([&] { send_frames(plugin, frames); });
    std::size_t received = 0;
    while (received < total) {
        const auto size = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (size <= 0) {
            break;
        }
        received += static_cast<std::size_t>(size);
    }
    const double elapsed = seconds_since(start);
    sender.join();
    ::close(fd);
    return static_cast<double>(received) / elapsed;
}

double receiver_read(int frames) {
    test::FakePlugin plugin;
    core::State state;
    std::atomic<int> delivered{0};
    streaming::PaneloraReceiver receiver(state, {"127.0.0.1", plugin.port(), [] { return true; }});
    receiver.start([&](const core::SharedBytes&, int) { ++delivered; });
    plugin.wait_for_connections(1);
    plugin.wait_for_line("D");
    const auto start = Clock::now();
    std::thread sender([&] { send_frames(plugin, frames); });
    while (delivered < frames) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double elapsed = seconds_since(start);
    sender.join();
    receiver.stop();
    return static_cast<double>(frames) * (16 + IMAGE_BYTES) / elapsed;
}

// The decoder without a socket: each read is a copy from memory into the space it offers.
double decoder_alone(int frames) {
    const std::string frame = test::FakePlugin::frame(1, std::string(IMAGE_BYTES, 'i'));
    streaming::PluginStreamDecoder decoder;
    streaming::PluginStreamDecoder::Events events;
    decoder.feed("{}\n", events);
    long decoded = 0;
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
        for (std::size_t offset = 0; offset < frame.size();) {
            const std::span<char> space = decoder.prepare();
            const std::size_t read = std::min(space.size(), frame.size() - offset);
            std::memcpy(space.data(), frame.data() + offset, read);
            offset += read;
            events.clear();
            decoder.commit(read, events);
            decoded += static_cast<long>(events.size());
        }
    }
    const double elapsed = seconds_since(start);
    if (decoded != frames) {
        std::fprintf(stderr, "decoded %ld of %d frames\n", decoded, frames);
    }
    return static_cast<double>(frames) * (16 + IMAGE_BYTES) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 5000;
    if (argc == 3 && std::string(argv[1]) == "--frames") {
        frames = std::stoi(argv[2]);
    }
    const double plain = plain_read(frames);
    const double link = receiver_read(frames);
    std::printf("frames=%d of %zu bytes\n", frames, IMAGE_BYTES);
    std::printf("plain socket read: %.2f GB/s\n", plain / 1e9);
    std::printf("receiver:          %.2f GB/s (%.2fx the plain read)\n", link / 1e9, plain / link);
    std::printf("decoder alone:     %.2f GB/s\n", decoder_alone(frames) / 1e9);
    return 0;
}
