/*
 * Pins the exact text the JSON writers produce, since a reader on the other end may depend on
 * spacing, member order and the form of numbers. The same kind of document goes through the wire,
 * indented and compact forms, which differ in white space, and one case parses the wire text back.
 * Separate cases cover the replacement of non-finite floats, which the wire form would otherwise
 * spell as NaN or -Infinity, and the padding of base64.
 */
#include "core/formats/wire_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/formats/base64.hpp"

namespace panelora::core {
namespace {

TEST(WireJsonTest, FloatsReadLikePythonRepr) {
    const struct {
        double value;
        // Plain digits are used from 0.0001 up to just below 1e16; outside that range an exponent
        // of at least two digits appears, as in 1e-05 and 1e+16. A whole value keeps its ".0", so
        // it still reads as a float.
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {100.0, "100.0"},
        {123.456, "123.456"},
        {static_cast<double>(0.3f), "0.30000001192092896"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {1.5e-07, "1.5e-07"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {12345678901234567.0, "1.2345678901234568e+16"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_float(c.value), c.text);
    }
}

TEST(WireJsonTest, MessagesKeepMemberOrderAndNumberKinds) {
    Json message;
    message["type"] = "status";
    message["count"] = 1;
    // This is 2^64 - 1, which fits only an unsigned 64-bit integer; a detour through a signed type
    // or a double would change its digits.
    message["big"] = 18446744073709551615ULL;
    message["negative"] = -7;
    message["ratio"] = 2.0;
    message["ok"] = true;
    message["none"] = nullptr;
    message["list"] = Json::array({1, 2.5, "x"});
    message["empty"] = Json::object();
    message["nothing"] = Json::array();
    EXPECT_EQ(to_wire_json(message),
              R"({"type": "status", "count": 1, "big": 18446744073709551615, "negative": -7, )"
              R"("ratio": 2.0, "ok": true, "none": null, "list": [1, 2.5, "x"], "empty": {}, )"
              R"("nothing": []})");
}

TEST(WireJsonTest, EscapesEverythingOutsidePrintableAscii) {
    // U+1F600 lies above U+FFFF and so needs the surrogate pair d83d de00. Bytes that are not
    // valid UTF-8 each become U+FFFD: one for the lone ff, two for the cut-off e2 9c. The literal
    // is split after \xff because the b that follows would be read as another hex digit.
    const Json message = {{"caf\xc3\xa9", "\xe2\x9c\x88 \xf0\x9f\x98\x80"},
                          {"ctl", "\"q\" \\ \n\r\t\b\f \x01\x7f ~"},
                          {"bad",
                           "a\xff"
                           "b\xe2\x9c"}};
    EXPECT_EQ(to_wire_json(message), R"({"caf\u00e9": "\u2708 \ud83d\ude00", )"
                                     R"("ctl": "\"q\" \\ \n\r\t\b\f \u0001\u007f ~", )"
                                     R"("bad": "a\ufffdb\ufffd\ufffd"})");
}

TEST(WireJsonTest, FilesAreIndentedAndStoredDocumentsCompact) {
    const Json document = {
        {"a", Json::array({1, {{"b", "c"}}})}, {"d", Json::object()}, {"e", 0.5}};
    EXPECT_EQ(to_indented_json(document, 4),
              "{\n"
              "    \"a\": [\n"
              "        1,\n"
              "        {\n"
              "            \"b\": \"c\"\n"
              "        }\n"
              "    ],\n"
              "    \"d\": {},\n"
              "    \"e\": 0.5\n"
              "}");
    EXPECT_EQ(to_indented_json(Json::array({1}), 2), "[\n  1\n]");
    EXPECT_EQ(to_compact_json(document), R"({"a":[1,{"b":"c"}],"d":{},"e":0.5})");
}

TEST(WireJsonTest, WrittenTextReadsBackToTheSameValue) {
    const Json document = {{"pi", 3.141592653589793}, {"tiny", 1e-300}, {"text", "\xc3\xa9\n"}};
    EXPECT_EQ(Json::parse(to_wire_json(document)), document);
}

TEST(RemoveNansTest, ReplacesNonFiniteFloatsAndKeepsEverythingElse) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Json dirty = {{"a", nan},
                        {"list", Json::array({1, inf, -inf, 2.5, "x", true, nullptr})},
                        {"nested", {{"m", nan}, {"k", 3}, {"f", 0.25}}}};
    const Json clean = remove_nans(dirty);
    // Comparing the text shows the number kinds too: replaced values are the float 0.0, not the
    // integer 0, while 3 stays an integer.
    EXPECT_EQ(to_wire_json(clean), R"({"a": 0.0, "list": [1, 0.0, 0.0, 2.5, "x", true, null], )"
                                   R"("nested": {"m": 0.0, "k": 3, "f": 0.25}})");
    EXPECT_TRUE(std::isnan(dirty["a"].get<double>())) << "the input is left as it was";
}

TEST(Base64Test, EncodesWithPadding) {
    // One input byte leaves two padding signs and two bytes leave one. The explicit length 3 keeps
    // the zero byte, which would otherwise end the string.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\x00\xfe", 3), "/wD+"}};
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(plain), encoded);
    }
}

}  // namespace
}  // namespace panelora::core
