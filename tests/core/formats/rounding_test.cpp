/*
 * Runs truncated_whole over a table of doubles and expects the fraction to be cut toward zero, or
 * no value at all where the result does not fit a long long.
 */
#include "core/formats/rounding.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace panelora::core {
namespace {

TEST(RoundingTest, WholeNumbersOnlyWhereTheyFit) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        // The range is half-open: -2^63 fits, 2^63 does not. Doubles just below 2^63 lie 1024
        // apart, hence 9223372036854774784.
        std::optional<long long> whole;
    } cases[] = {
        {2.7, 2},
        {-2.7, -2},
        {-9223372036854775808.0, std::numeric_limits<long long>::min()},
        {9223372036854774784.0, 9223372036854774784LL},  // the largest double below 2^63
        {9223372036854775808.0, std::nullopt},
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
        {nan, std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncated_whole(c.value), c.whole) << c.value;
    }
}

}  // namespace
}  // namespace panelora::core
