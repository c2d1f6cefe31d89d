/*
 * Checks how writing an id into a settings file changes its text, comparing whole file contents
 * after each write.
 */
#include "addons/simload_settings.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace panelora::addons {
namespace {

TEST(SimbriefFileTest, AnIdIsAppendedWhenTheFileHasNone) {
    const test::TempDir dir;
    const auto file = dir / "simload_settings.txt";
    EXPECT_TRUE(write_simbrief_id(file, "7"));
    EXPECT_EQ(test::read_file(file), "simbrief_id=7\n");
    // "b=2" has no line end, so one must be added first or the id would join it.
    test::write_file(file, "a=1\nb=2");
    EXPECT_TRUE(write_simbrief_id(file, "8"));
    EXPECT_EQ(test::read_file(file), "a=1\nb=2\nsimbrief_id=8\n");
    test::write_file(file, "simbrief_id=1\nx\n  simbrief_id=2\n");
    EXPECT_TRUE(write_simbrief_id(file, "9"));
    EXPECT_EQ(test::read_file(file), "simbrief_id=9\nx\nsimbrief_id=9\n")
        << "every id line is replaced";
}

}  // namespace
}  // namespace panelora::addons
