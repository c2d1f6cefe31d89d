#include "core/formats/version_compare.hpp"

#include <gtest/gtest.h>

namespace panelora::core {
namespace {

TEST(VersionCompareTest, TellsWhetherTheRemoteVersionIsNewer) {
    const struct {
        const char* local;
        const char* remote;
        bool newer;
    } cases[] = {
        {"2026.02.14.36", "2.9.1", true},  // another style beats a date-style local version
        {"2.9.1", "2026.02.14.36", true},
        {"2026.02.14.36", "2026.02.14.37", true},
        {"2026.02.14.36", "2026.02.14.36", false},
        {"2025.12.01.1", "2026.01.01.1", true},
        {"2.8.12", "v2.9.0", true},
        {"2.9.0", "2.9.0", false},
        {"1.2", "1.2.1", true},
        {"1.10", "1.9", false},  // numbers, not characters
        {"1.9", "1.10", true},
        {"1.2", "1.2rc1", true},  // the longer list wins
        {"1.2b", "1.2a", false},
        {"1.2a", "1.2b", true},
        {"V1.0", "v1.0", false},
        {"1_2_3", "1.2.4", true},
        {"#1.#2", "1.3", true},
        {"1.2", "1.2a", true},
        {"1.10", "1.a", true},  // "a" beats the text "10"
        {"1.007", "1.7", false},
        {"123456789012345678901", "123456789012345678902", true},
        {"", "1.0", false},
        {"1.0", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_new_version_available(c.local, c.remote), c.newer)
            << c.local << " -> " << c.remote;
    }
}

TEST(VersionCompareTest, SplitsIntoDigitAndLetterRuns) {
    const std::vector<VersionPart> expected = {VersionNumber{"2"}, VersionNumber{"9"},
                                               VersionNumber{"1"}, std::string("rc"),
                                               VersionNumber{"3"}};
    EXPECT_EQ(split_version("vV2.9_1rc-3 "), expected);
    // Only a leading v survives a leading blank: blanks are trimmed after the v is removed.
    EXPECT_EQ(split_version(" v1").front(), VersionPart(std::string("v")));
    EXPECT_TRUE(split_version("v").empty());
    EXPECT_TRUE(split_version("..#.").empty());
}

}  // namespace
}  // namespace panelora::core
