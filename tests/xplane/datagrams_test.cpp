#include "xplane/datagrams.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace panelora::xplane {
namespace {

std::string text(const Datagram& datagram, std::size_t offset, std::size_t size) {
    return {reinterpret_cast<const char*>(datagram.data()) + offset, size};
}

TEST(DatagramsTest, RrefRequestIs413BytesWithPaddedPath) {
    const std::string path = "sim/cockpit2/gauges/indicators/heading_AHARS_deg_mag_pilot";
    const Datagram datagram = encode_rref_request(60, 3, path);
    ASSERT_EQ(datagram.size(), 413u);
    EXPECT_EQ(text(datagram, 0, 5), std::string("RREF\0", 5));
    EXPECT_EQ(text(datagram, 5, 8), std::string("\x3c\0\0\0\x03\0\0\0", 8));
    EXPECT_EQ(text(datagram, 13, path.size()), path);
    EXPECT_EQ(text(datagram, 13 + path.size(), 400 - path.size()), std::string(400 - path.size(), '\0'));

    const Datagram cut = encode_rref_request(1, -1, std::string(450, 'x'));
    ASSERT_EQ(cut.size(), 413u) << "a path longer than its field is cut";
    EXPECT_EQ(text(cut, 9, 4), "\xff\xff\xff\xff");
    EXPECT_EQ(text(cut, 13, 400), std::string(400, 'x'));
}

TEST(DatagramsTest, DrefCarriesAFloatAndA500BytePath) {
    const Datagram datagram = encode_dref("sim/cockpit2/controls/gear_handle_down", 1.0f);
    ASSERT_EQ(datagram.size(), 509u);
    EXPECT_EQ(text(datagram, 0, 5), std::string("DREF\0", 5));
    EXPECT_EQ(text(datagram, 5, 4), std::string("\x00\x00\x80\x3f", 4));
    EXPECT_EQ(text(datagram, 9, 38), "sim/cockpit2/controls/gear_handle_down");
    EXPECT_EQ(datagram.back(), 0);
    EXPECT_EQ(encode_dref(std::string(600, 'p'), 0).size(), 509u);
}

TEST(DatagramsTest, CmndIsHeaderPathAndZero) {
    const Datagram datagram = encode_cmnd("sim/operation/pause_toggle");
    ASSERT_EQ(datagram.size(), 32u);
    EXPECT_EQ(text(datagram, 0, 32), std::string("CMND\0sim/operation/pause_toggle\0", 32));
    EXPECT_EQ(encode_cmnd("").size(), 6u);
}

}  // namespace
}  // namespace panelora::xplane
