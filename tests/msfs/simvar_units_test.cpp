#include "msfs/simvar_units.hpp"

#include <gtest/gtest.h>

#include "msfs/msfs_tables.hpp"

namespace panelora::msfs {
namespace {

// The record's conversions assume these units; a variable asked for in another one would give
// plausible-looking wrong numbers.
TEST(SimvarUnitsTest, EveryVariableOfTheRecordHasTheUnitItsConversionExpects) {
    for (const MsfsRow& row : MSFS_MAPPING) {
        const SimvarKind kind = simvar_kind(row.name);
        EXPECT_TRUE(kind.text || kind.units != "number") << row.name << " has no unit";
    }
    const struct {
        std::string_view name;
        std::string_view units;
        bool text;
    } cases[] = {
        {"ATC MODEL", "", true},
        {"FLAPS HANDLE PERCENT", "percent", false},  // divided by 100 into a ratio
        {"TOTAL WEIGHT", "pounds", false},           // converted to kilograms
        {"TURB ENG N1:2", "percent", false},         // the index keeps the unit
        {"AUTOPILOT MASTER", "bool", false},
        {"PAYLOAD STATION WEIGHT:1", "pounds", false},  // written in pounds
        {"SOMETHING ELSE", "number", false},
    };
    for (const auto& c : cases) {
        const SimvarKind kind = simvar_kind(c.name);
        EXPECT_EQ(kind.units, c.units) << c.name;
        EXPECT_EQ(kind.text, c.text) << c.name;
    }
}

}  // namespace
}  // namespace panelora::msfs
