/*
 * Checks the bytes exchanged with X-Plane in both directions. The first half encodes requests and
 * compares them field by field at fixed offsets. The second half builds replies by hand, some of
 * them cut short, and decodes or classifies them. Numbers are little-endian and start right after
 * a five-byte header.
 */
#include "xplane/datagrams.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace panelora::xplane {
namespace {

// Nothing is range-checked here, so offset plus size must lie within the datagram; the tests
// assert its size first. Zero bytes survive because the length is given.
std::string text(const Datagram& datagram, std::size_t offset, std::size_t size) {
    return {reinterpret_cast<const char*>(datagram.data()) + offset, size};
}

TEST(DatagramsTest, RrefRequestIs413BytesWithPaddedPath) {
    const std::string path = "sim/cockpit2/gauges/indicators/heading_AHARS_deg_mag_pilot";
    const Datagram datagram = encode_rref_request(60, 3, path);
    // 5 header bytes, 4 for the rate, 4 for the id and 400 for the path make 413.
    ASSERT_EQ(datagram.size(), 413u);
    // The explicit length is needed: built from the literal alone, the string would end before its
    // zero byte.
    EXPECT_EQ(text(datagram, 0, 5), std::string("RREF\0", 5));
    // 60 is 0x3c, so the rate reads 3c 00 00 00, lowest byte first, followed by the id 3.
    EXPECT_EQ(text(datagram, 5, 8), std::string("\x3c\0\0\0\x03\0\0\0", 8));
    EXPECT_EQ(text(datagram, 13, path.size()), path);
    EXPECT_EQ(text(datagram, 13 + path.size(), 400 - path.size()),
              std::string(400 - path.size(), '\0'));

    // The id -1 becomes four ff bytes. The 450 characters are cut to 400, which fills the field
    // and leaves no closing zero.
    const Datagram cut = encode_rref_request(1, -1, std::string(450, 'x'));
    ASSERT_EQ(cut.size(), 413u) << "a path longer than its field is cut";
    EXPECT_EQ(text(cut, 9, 4), "\xff\xff\xff\xff");
    EXPECT_EQ(text(cut, 13, 400), std::string(400, 'x'));
}

TEST(DatagramsTest, DrefCarriesAFloatAndA500BytePath) {
    const Datagram datagram = encode_dref("sim/cockpit2/controls/gear_handle_down", 1.0f);
    // 5 header bytes, a 4-byte float and 500 bytes of path make 509, whatever the path's length.
    ASSERT_EQ(datagram.size(), 509u);
    EXPECT_EQ(text(datagram, 0, 5), std::string("DREF\0", 5));
    // 1.0f has the bit pattern 0x3f800000, stored lowest byte first.
    EXPECT_EQ(text(datagram, 5, 4), std::string("\x00\x00\x80\x3f", 4));
    EXPECT_EQ(text(datagram, 9, 38), "sim/cockpit2/controls/gear_handle_down");
    EXPECT_EQ(datagram.back(), 0);
    EXPECT_EQ(encode_dref(std::string(600, 'p'), 0).size(), 509u);
}

TEST(DatagramsTest, CmndIsHeaderPathAndZero) {
    const Datagram datagram = encode_cmnd("sim/operation/pause_toggle");
    // This form is not padded: 5 header bytes, 26 of path and one zero make 32. An empty path
    // leaves 5 + 1 = 6.
    ASSERT_EQ(datagram.size(), 32u);
    EXPECT_EQ(text(datagram, 0, 32), std::string("CMND\0sim/operation/pause_toggle\0", 32));
    EXPECT_EQ(encode_cmnd("").size(), 6u);
}

}  // namespace
}  // namespace panelora::xplane

namespace panelora::xplane {
namespace {

// Copies just the characters of the view, without the literal's closing zero.
Datagram bytes(std::string_view text) {
    return Datagram(text.begin(), text.end());
}

template <typename T>
void put(Datagram& out, std::size_t offset, T value) {
    // Copied rather than assigned through a cast pointer, since offsets such as 5 and 9 are not
    // aligned for a float. The datagram must already be large enough.
    std::memcpy(out.data() + offset, &value, sizeof(T));
}

TEST(DatagramDecodingTest, RrefRepliesHoldAsManyWholePairsAsFit) {
    // Three pairs of 8 bytes plus 2 stray bytes; the strays cannot form a pair and must be
    // ignored.
    Datagram reply(5 + 8 * 3 + 2, 0xAB);
    std::memcpy(reply.data(), "RREF,", 5);  // X-Plane 11 and 12 send a comma as the fifth byte
    const RrefValue pairs[] = {{1, 250.123f}, {2, 10000.7f}, {-7, -0.5f}};
    for (std::size_t k = 0; k < 3; ++k) {
        // Pair k has its id at 5 + 8k and its value 4 bytes later, so the last pair uses offsets
        // 21 and 25.
        put(reply, 5 + 8 * k, pairs[k].id);
        put(reply, 9 + 8 * k, pairs[k].value);
    }
    EXPECT_EQ(decode_rref_reply(reply), std::vector<RrefValue>(std::begin(pairs), std::end(pairs)));

    // The longest of these has 7 bytes after the header, one short of a pair, so even it yields
    // nothing.
    for (const std::string_view short_reply : {"", "R", "RREF", "RREF,", "RREF,1234567"}) {
        EXPECT_TRUE(decode_rref_reply(bytes(short_reply)).empty()) << short_reply.size();
    }
}

TEST(DatagramDecodingTest, DataRowsAre36BytesEach) {
    Datagram data(5 + 36 * 2 + 35, 0xFF);  // one byte short of a third row
    std::memcpy(data.data(), "DATA*", 5);
    std::size_t offset = 5;
    for (const std::int32_t index : {17, 108}) {
        put(data, offset, index);
        for (std::size_t v = 0; v < 8; ++v) {
            // Each value is the index plus its position, so a swapped or shifted field shows at
            // once: slot 7 of row 108 must read 115.
            put(data, offset + 4 + 4 * v, static_cast<float>(index) + static_cast<float>(v));
        }
        offset += 36;
    }
    const auto rows = decode_data_rows(data);
    // A row is a 4-byte index and 8 floats, 36 bytes in all. The 35 bytes left at the end are
    // dropped without spoiling the two whole rows.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].index, 17);
    EXPECT_EQ(rows[1].index, 108);
    EXPECT_EQ(rows[1].values[0], 108.0f);
    EXPECT_EQ(rows[1].values[7], 115.0f);
    EXPECT_TRUE(decode_data_rows(bytes("DATA")).empty());
}

TEST(DatagramDecodingTest, KindsAreToldApartByTheirBeginning) {
    // Only the beginning counts. White space may come before the brace of a JSON text, but blanks
    // alone or a shortened "RRE" are of no known kind.
    const struct {
        std::string_view datagram;
        DatagramKind kind;
    } cases[] = {
        {"RREF,", DatagramKind::rref},
        {"DATA*", DatagramKind::data},
        {"{\"aircraft\": {}}", DatagramKind::plugin_json},
        {" \n\t{", DatagramKind::plugin_json},
        {"XYZ", DatagramKind::other},
        {"", DatagramKind::other},
        {"   ", DatagramKind::other},
        {"RRE", DatagramKind::other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_datagram(bytes(c.datagram)), c.kind) << c.datagram;
    }
}

}  // namespace
}  // namespace panelora::xplane
