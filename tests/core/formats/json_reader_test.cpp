#include "core/formats/json_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/formats/wire_json.hpp"

namespace panelora::core {
namespace {

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// {"m0": 0, "m1": 1, ...}
std::string wide_object(std::size_t members) {
    std::string text = "{";
    for (std::size_t i = 0; i < members; ++i) {
        text += i == 0 ? "\"m" : ", \"m";
        text += std::to_string(i);
        text += "\": ";
        text += std::to_string(i);
    }
    return text + "}";
}

// A value nested `depth` levels deep, built without the reader.
Json deep_value(std::size_t depth) {
    Json value = 1;
    for (std::size_t i = 0; i < depth; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

TEST(JsonReaderTest, ReadsWhatTheLibraryReadsInTheSameOrder) {
    const char* const texts[] = {
        R"({"command": "set_val", "type": "alt", "value": 1.5, "n": -3, "u": 18446744073709551615})",
        R"({"b": 1, "a": [true, false, null, {"z": {}, "y": []}], "caf\u00e9": "\ud83d\ude00"})",
        R"([1, 2.0, 1e-05, "x", {"k": [[{"deep": "er"}]]}])",
        R"("just a text")",
        "  42  ",
        "null",
        // a repeated name keeps its first place and takes the last value
        R"({"a": 1, "b": 2, "a": 3})",
        R"({"m0":0,"m1":1,"m2":2,"m3":3,"m4":4,"m5":5,"m6":6,"m7":7,"m8":8,"m9":9,"m10":10,)"
        R"("m11":11,"m12":12,"m13":13,"m14":14,"m15":15,"m16":16,"m17":17,"m3":"again","m17":0})",
    };
    for (const char* text : texts) {
        const Json read = read_json(text);
        const Json expected = Json::parse(text);
        EXPECT_EQ(read, expected) << text;
        EXPECT_EQ(to_wire_json(read), to_wire_json(expected)) << text;  // member order too
    }
}

TEST(JsonReaderTest, NestingBeyondTheLimitIsRefusedWithoutDescending) {
    EXPECT_EQ(json_depth(read_json(nested_arrays(MAX_JSON_DEPTH))), MAX_JSON_DEPTH);
    EXPECT_TRUE(accepts_json(nested_arrays(MAX_JSON_DEPTH)));

    const std::string objects_in_arrays = [] {
        std::string text;
        for (std::size_t i = 0; i < 40; ++i) {
            text += R"([{"k": )";
        }
        text += "0";
        for (std::size_t i = 0; i < 40; ++i) {
            text += "}]";
        }
        return text;
    }();
    for (const std::string& text :
         {nested_arrays(MAX_JSON_DEPTH + 1), objects_in_arrays,
          // the shape that used to overflow the service thread's stack
          R"({"command": "set_val", "type": )" + nested_arrays(100'000) + R"(, "value": 1})",
          // refused even when the text is cut off further on
          std::string(1'000'000, '[')}) {
        try {
            read_json(text);
            ADD_FAILURE() << "read: " << text.substr(0, 40);
        } catch (const JsonReadError& error) {
            EXPECT_TRUE(error.over_limits());
            EXPECT_EQ(std::string(error.what()), "JSON nested deeper than 64 levels");
        }
        std::string why;
        EXPECT_FALSE(accepts_json(text, {}, &why));
        EXPECT_EQ(why, "JSON nested deeper than 64 levels");
    }
    EXPECT_FALSE(try_read_json(nested_arrays(3), nullptr, {.max_depth = 2}));
    EXPECT_TRUE(try_read_json(nested_arrays(2), nullptr, {.max_depth = 2}));
}

TEST(JsonReaderTest, TextsOverTheSizeLimitAreNotParsed) {
    std::string why;
    EXPECT_FALSE(try_read_json(R"(["0123456789"])", &why, {.max_bytes = 10}));
    EXPECT_EQ(why, "JSON text of 14 bytes is over the limit of 10");
    EXPECT_TRUE(try_read_json(R"(["012345"])", nullptr, {.max_bytes = 10}));
}

TEST(JsonReaderTest, TextThatIsNoJsonGivesTheLibrarysReason) {
    for (const char* text : {"", "{", R"({"a": )", "[1,]", "nul", R"({"a" 1})", "[1] 2", "\"\xff\"",
                             "{\"a\": \"\\q\"}"}) {
        std::string library_reason;
        try {
            [[maybe_unused]] const Json ignored = Json::parse(text);
        } catch (const Json::parse_error& error) {
            library_reason = error.what();
        }
        try {
            read_json(text);
            ADD_FAILURE() << "read: " << text;
        } catch (const JsonReadError& error) {
            EXPECT_FALSE(error.over_limits()) << text;
            EXPECT_EQ(std::string(error.what()), library_reason);
        }
    }
}

TEST(JsonReaderTest, ANulByteEndsTheTextOnlyWhenNothingButNulsFollows) {
    using namespace std::string_literals;
    EXPECT_EQ(read_json("{\"a\": 1}\0\0"s), (Json{{"a", 1}})) << "a C string's padding";
    for (const std::string& text : {"1\n\0\0\0 \xb9"s, "[1]\0[2]"s, "\0{}"s}) {
        std::string why;
        EXPECT_FALSE(try_read_json(text, &why)) << why;
        EXPECT_THAT(why, ::testing::StartsWith("invalid JSON: a NUL byte at offset"));
        EXPECT_FALSE(accepts_json(text));
    }
}

TEST(JsonReaderTest, AWideObjectKeepsEveryMemberInOrder) {
    constexpr std::size_t MEMBERS = 100'000;
    std::string text = wide_object(MEMBERS);
    text.back() = ',';
    text += R"( "m5": "five", "m99999": "last"})";  // repeated names take the later value
    const Json read = read_json(text);
    ASSERT_EQ(read.size(), MEMBERS);
    std::size_t position = 0;
    for (const auto& [name, value] : read.items()) {
        ASSERT_EQ(name.substr(1), std::to_string(position));
        ++position;
    }
    EXPECT_EQ(read["m5"], "five");
    EXPECT_EQ(read["m99999"], "last");
    EXPECT_EQ(read["m77777"], 77777);
}

TEST(JsonWriterTest, WritesAValueOfAnyDepthAndStopsAtItsSizeLimit) {
    const Json deep = deep_value(200'000);
    const std::string wire = to_wire_json(deep);
    EXPECT_EQ(wire, std::string(200'000, '[') + "1" + std::string(200'000, ']'));
    EXPECT_EQ(json_depth(deep), 200'000u);

    // Indented, the same value would need some 40 GB.
    EXPECT_FALSE(to_indented_json(deep, 2, 1024 * 1024));
    EXPECT_EQ(to_indented_json(deep_value(2), 2, 1024), "[\n  [\n    1\n  ]\n]");
    EXPECT_FALSE(to_indented_json(deep_value(2), 2, 15));  // the text above has 16 bytes
}

TEST(JsonWriterTest, RemoveNansScrubsDeepAndWideValues) {
    Json deep = deep_value(1'000);  // copying a value still descends by call
    Json* innermost = &deep;
    while (innermost->is_array()) {
        innermost = &(*innermost)[0];
    }
    *innermost = std::numeric_limits<double>::quiet_NaN();
    const Json scrubbed = remove_nans(deep);
    EXPECT_EQ(to_compact_json(scrubbed), std::string(1'000, '[') + "0.0" + std::string(1'000, ']'));

    Json wide = read_json(wide_object(100'000));
    wide["m3"] = std::numeric_limits<double>::infinity();
    const Json clean = remove_nans(wide);
    EXPECT_EQ(clean["m3"], 0.0);
    EXPECT_EQ(clean.size(), 100'000u);
    EXPECT_EQ(clean.begin().key(), "m0");
}

}  // namespace
}  // namespace panelora::core
