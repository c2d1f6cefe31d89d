// Replays the fuzz corpus of the texture link's stream reader: every stream ends without a
// crash, and the well-formed ones deliver their frames whatever the chunking.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "fuzz/receiver_stream_harness.hpp"
#include "support/temp_dir.hpp"

namespace panelora::streaming {
namespace {

TEST(StreamCorpusTest, EverySeedIsReadToItsEnd) {
    const std::map<std::string, long long> expected_frames = {
        {"frames", 3}, {"text_messages", 1}, {"header_update_without_line_feed", 1},
        {"wrong_marker", 0}, {"implausible_size", 0}, {"cut_image", 0}, {"broken_header", 1},
    };
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(RECEIVER_STREAM_CORPUS)) {
        const std::string bytes = test::read_file(entry.path());
        const long long frames = fuzz::feed_receiver_stream(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        const auto expected = expected_frames.find(entry.path().filename().string());
        if (expected != expected_frames.end()) {
            EXPECT_EQ(frames, expected->second) << entry.path().filename();
        }
        ++seeds;
    }
    EXPECT_GE(seeds, 7);
}

}  // namespace
}  // namespace panelora::streaming
