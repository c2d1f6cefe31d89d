/*
 * Checks how an image is cut into numbered UDP chunks and how a sender delivers them to several
 * subscribers. chunk_frame is tested on its bytes alone; UdpFrameSender sends through real
 * loopback sockets, and what the listeners receive is compared with the expected headers or with
 * chunk_frame's own output. Each listener queues its datagrams, so a stray or repeated one would
 * turn up in a later receive.
 */
#include "streaming/udp_texture.hpp"

#include <gtest/gtest.h>

#include "support/fake_xplane.hpp"

namespace panelora::streaming {
namespace {

TEST(UdpTextureTest, FramesAreCutIntoAtMost255Chunks) {
    // A chunk carries up to 1,394 bytes, so one byte more starts a second chunk. The frame of
    // 400,000 bytes is cut off at 255 x 1,394 = 355,470.
    const struct {
        std::size_t length;
        std::size_t chunks;
        std::size_t last_payload;
    } cases[] = {{1394, 1, 1394}, {1395, 2, 1}, {400000, 255, 1394}, {1, 1, 1}};
    for (const auto& c : cases) {
        const std::string image(c.length, 'i');
        const auto chunks = chunk_frame(image, 7, 0x1234);
        ASSERT_EQ(chunks.size(), c.chunks) << c.length;
        EXPECT_EQ(chunks.back().size(), UDP_CHUNK_HEADER_SIZE + c.last_payload);
        std::size_t carried = 0;
        for (std::size_t index = 0; index < chunks.size(); ++index) {
            // The header holds the sequence with its high byte first, the chunk's index, the chunk
            // count, and the id 7 with its low byte first.
            EXPECT_EQ(chunks[index].substr(0, 6),
                      std::string({'\x12', '\x34', static_cast<char>(index),
                                   static_cast<char>(c.chunks), '\x07', '\0'}));
            carried += chunks[index].size() - UDP_CHUNK_HEADER_SIZE;
        }
        EXPECT_EQ(carried, std::min<std::size_t>(c.length, 355470));
    }
    // 70,000 - 65,536 = 4,464, which is 0x1170.
    EXPECT_EQ(chunk_frame("", 3, 70000),
              std::vector<std::string>{std::string({'\x11', '\x70', 0, 0, 3, 0})})
        << "a heartbeat: header only, count 0, sequence taken modulo 65,536";
}

TEST(UdpTextureTest, EverySubscriberGetsTheWholeFrameUnderOneSequenceNumber) {
    test::FakeXplane first, second;  // two UDP listeners on loopback
    const std::vector<core::UdpEndpoint> subscribers = {{"127.0.0.1", first.port()},
                                                        {"127.0.0.1", second.port()}};
    UdpFrameSender sender;
    sender.send_frame("image", 1, subscribers);  // not open yet: no sequence number used

    ASSERT_TRUE(sender.open(1048576));
    const std::string image(3000, 'x');  // three chunks
    sender.send_frame(image, 2, subscribers);
    for (test::FakeXplane* listener : {&first, &second}) {
        for (int index = 0; index < 3; ++index) {
            const auto datagram = listener->receive();
            ASSERT_TRUE(datagram);
            EXPECT_EQ((*datagram)[0], 0);
            EXPECT_EQ((*datagram)[1], 1) << "the first frame carries sequence 1";
            EXPECT_EQ((*datagram)[2], index);
            EXPECT_EQ((*datagram)[3], 3);
        }
    }

    // Nothing may leave a closed sender: the first listener is read again below, and a stray
    // datagram would arrive there ahead of the heartbeat.
    sender.close();
    sender.send_frame("after the end", 1, subscribers);
    // The argument is the number before the first frame's, so this sender's first frame wraps to
    // 0.
    UdpFrameSender wrapping(65535);
    ASSERT_TRUE(wrapping.open(65536));
    wrapping.send_frame("", 9, {subscribers[0]});
    const auto heartbeat = first.receive();
    ASSERT_TRUE(heartbeat);
    EXPECT_EQ(*heartbeat, (std::vector<std::uint8_t>{0, 0, 0, 0, 9, 0})) << "after 65,535 comes 0";
}

TEST(UdpTextureTest, SubscribersReceiveExactlyTheChunksWhateverTheSystemOffers) {
    // 51 chunks: more than one segmented send carries, so a subscriber's frame takes two.
    test::FakeXplane first, second;
    const std::vector<core::UdpEndpoint> subscribers = {{"127.0.0.1", first.port()},
                                                        {"127.0.0.1", second.port()}};
    // 50 full chunks and a last one of 694 bytes.
    std::string image(51 * UDP_CHUNK_MAX_PAYLOAD - 700, '\0');
    // The pattern repeats every 1,280 bytes, which does not divide a chunk's 1,394, so swapped or
    // repeated payloads differ from the expected ones.
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>(i * 7 / 5);
    }
    UdpFrameSender sender(99);
    ASSERT_TRUE(sender.open(1048576));
    for (int frame = 0; frame < 2; ++frame) {
        sender.send_frame(image, 5, subscribers);
        const auto expected = chunk_frame(image, 5, 100 + frame);
        for (test::FakeXplane* listener : {&first, &second}) {
            for (const std::string& chunk : expected) {
                const auto datagram = listener->receive();
                ASSERT_TRUE(datagram);
                EXPECT_EQ(std::string(datagram->begin(), datagram->end()), chunk);
            }
        }
    }
    // Both frames have been read in full by now, so another datagram could only be a duplicate.
    EXPECT_FALSE(first.receive(std::chrono::milliseconds(50))) << "nothing twice";
}

}  // namespace
}  // namespace panelora::streaming
