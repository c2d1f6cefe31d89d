#include "ui/main_window/qr_code.hpp"

#include <gtest/gtest.h>

#include <string>

namespace panelora::ui {
namespace {

// A finder pattern: a 7 x 7 dark ring, a light ring inside it and a dark 3 x 3 core.
bool finder_at(const QrMatrix& qr, int left, int top) {
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
            const bool core = x >= 2 && x <= 4 && y >= 2 && y <= 4;
            if (qr.at(left + x, top + y) != (ring || core)) {
                return false;
            }
        }
    }
    return true;
}

TEST(QrCodeTest, AConnectionAddressBecomesAScannableSymbol) {
    const auto qr = encode_qr("ws://192.168.100.200:65535");
    ASSERT_TRUE(qr);
    // Versions grow in steps of 4 modules from 21; this text needs version 2 at level M.
    EXPECT_EQ(qr->size, 25);
    ASSERT_EQ(qr->dark.size(), 25U * 25U);
    EXPECT_TRUE(finder_at(*qr, 0, 0));
    EXPECT_TRUE(finder_at(*qr, qr->size - 7, 0));
    EXPECT_TRUE(finder_at(*qr, 0, qr->size - 7));
    EXPECT_FALSE(finder_at(*qr, qr->size - 7, qr->size - 7));
}

TEST(QrCodeTest, NothingForAnEmptyOrOversizedText) {
    EXPECT_FALSE(encode_qr(""));
    // Version 40 at level M holds 2331 bytes.
    EXPECT_FALSE(encode_qr(std::string(3000, 'x')));
    EXPECT_TRUE(encode_qr(std::string(2000, 'x')));
}

}  // namespace
}  // namespace panelora::ui
