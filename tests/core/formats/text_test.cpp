#include "core/formats/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace panelora::core {
namespace {

TEST(TextTest, ClippedKeepsShortTextsAndCutsLongOnesBetweenCharacters) {
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc..."},
        {"", 0, ""},
        {"ab\xC3\xA9"
         "c",
         3, "ab..."},  // "é" would be split after its first byte
        {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC..."},  // two "€": the second is dropped whole
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clipped(c.text, c.max_bytes), c.expected) << c.text << " / " << c.max_bytes;
    }
}

}  // namespace
}  // namespace panelora::core
