// Replays every seed corpus through its harness in the normal build: no seed may crash or break
// a harness's invariants (the harness aborts then), and every seed named "valid_*" must get
// all the way through (the harness reports something produced).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "fuzz/harnesses.hpp"
#include "support/temp_dir.hpp"

namespace panelora::fuzz {
namespace {

namespace fs = std::filesystem;

// Feeds the files of each target's corpus folder to that target and looks at the count it returns.
// feed_file passes a view of the file's bytes that lasts only for the call, and seeds_of lists the
// folder in a fixed order. One test runs once per target and asks only for a positive count from
// valid seeds; the other pins exact frame counts for the stream target.
long long feed_file(const Target& target, const fs::path& file) {
    const std::string bytes = test::read_file(file);
    return target.feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::vector<fs::path> seeds_of(std::string_view target) {
    std::vector<fs::path> seeds;
    for (const auto& entry : fs::directory_iterator(fs::path(FUZZ_CORPUS_DIR) / target)) {
        seeds.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes failures come in the same order on every run.
    std::sort(seeds.begin(), seeds.end());
    return seeds;
}

class CorpusReplayTest : public ::testing::TestWithParam<Target> {};

TEST_P(CorpusReplayTest, EverySeedIsHandledAndTheValidOnesGetThrough) {
    const Target& target = GetParam();
    const std::vector<fs::path> seeds = seeds_of(target.name);
    EXPECT_GE(seeds.size(), 3u) << "a corpus holds valid inputs and edge cases";
    int valid = 0;
    for (const fs::path& seed : seeds) {
        const long long produced = feed_file(target, seed);
        // Other seeds may produce nothing; they only have to come back without an abort.
        if (seed.filename().string().starts_with("valid")) {
            ++valid;
            EXPECT_GT(produced, 0) << seed.filename();
        }
    }
    EXPECT_GE(valid, 1) << "no seed named valid_* in " << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplayTest,
                         ::testing::ValuesIn(targets().begin(), targets().end()),
                         [](const ::testing::TestParamInfo<Target>& param) {
                             // Becomes part of the test's name, so a target's name may contain
                             // only letters, digits and underscores.
                             return std::string(param.param.name);
                         });

TEST(CorpusReplayTest, TextureLinkStreamsDeliverTheirFramesWhateverTheChunking) {
    const std::map<std::string, long long> expected_frames = {
        {"valid_frames", 3},
        {"valid_text_messages", 1},
        {"valid_header_update_without_line_feed", 1},
        {"wrong_marker", 0},
        {"implausible_size", 0},
        {"cut_image", 0},
        {"valid_broken_header", 1},
    };
    // Taken by position, so the check of the name below stops the test if another target moves to
    // the front.
    const Target& stream = targets().front();
    ASSERT_EQ(stream.name, "receiver_stream");
    for (const auto& [name, frames] : expected_frames) {
        EXPECT_EQ(feed_file(stream, fs::path(FUZZ_CORPUS_DIR) / stream.name / name), frames)
            << name;
    }
}

}  // namespace
}  // namespace panelora::fuzz
