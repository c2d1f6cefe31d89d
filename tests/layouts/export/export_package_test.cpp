/*
 * Checks how an export package gets its name, its X-Plane folder and its list of datarefs. A
 * reported aircraft name is split into author, type and full name, and those parts decide both the
 * archive's file name and which datarefs belong to the aircraft. Datarefs are read first and
 * filtered afterwards, so the reader passes on unrelated and repeated entries that the filter then
 * removes. The folder tests build their trees in a temporary directory, so no simulator has to be
 * installed.
 */
#include "layouts/export/export_package.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace panelora::layouts {
namespace {

namespace fs = std::filesystem;

struct IdentityCase {
    std::string reported;
    ExportIdentity expected;
    std::string archive;
};

// The last piece is the type unless it is a variant suffix with at least two pieces before it:
// "Maker_A320_glass" gives A320, while "Laminar_Research_C172" keeps both leading pieces as the
// author. The third member keeps the reported text, except that an empty report becomes
// "Unknown_Aircraft".
TEST(ExportIdentityTest, FollowsTheNamingRules) {
    const std::vector<IdentityCase> cases = {
        {"Aerobask_E55P_G1000", {"Aerobask", "E55P", "Aerobask_E55P_G1000"}, "Aerobask_E55P.zip"},
        {"Laminar_Research_C172",
         {"Laminar_Research", "C172", "Laminar_Research_C172"},
         "Laminar_Research_C172.zip"},
        // With two pieces a variant suffix is the type itself.
        {"X_G1000", {"X", "G1000", "X_G1000"}, "X_G1000.zip"},
        {"Maker_A320_glass", {"Maker", "A320", "Maker_A320_glass"}, "Maker_A320.zip"},
        {"", {"Unknown", "Aircraft", "Unknown_Aircraft"}, "Unknown_Aircraft.zip"},
        // "Unknown" as the type: the current aircraft's catalogue name stands in.
        {"Unknown", {"Unknown", "Cessna Skyhawk", "Unknown"}, "Unknown_Cessna_Skyhawk.zip"},
        {"B738", {"Unknown", "B738", "B738"}, "Unknown_B738.zip"},
        {"Laminar Research_C172",
         {"Laminar Research", "C172", "Laminar Research_C172"},
         "Laminar_Research_C172.zip"},
        // Names from the plugin never reach outside the working folder or into an FTP command.
        {"../../etc_x/y", {"../../etc", "x/y", "../../etc_x/y"}, ".._.._etc_x_y.zip"},
        {"Evil\r\nDELE x_C172",
         {"Evil\r\nDELE x", "C172", "Evil\r\nDELE x_C172"},
         "Evil__DELE_x_C172.zip"},
    };
    for (const IdentityCase& c : cases) {
        const ExportIdentity identity = export_identity(c.reported, "Cessna Skyhawk");
        EXPECT_EQ(identity, c.expected) << c.reported;
        // The archive is named after author and type, so the variant drops out. Spaces, slashes
        // and control characters become one underscore each: "\r\n" turns into "__".
        EXPECT_EQ(archive_file_name(identity), c.archive) << c.reported;
    }
}

TEST(ExportPackageTest, TheXplaneFolderIsFoundAboveTheAircraft) {
    test::TempDir dir;
    const fs::path xplane = dir / "X-Plane 12";
    const fs::path aircraft = xplane / "Aircraft" / "Extra" / "Maker" / "E55P";
    fs::create_directories(xplane / "Resources");
    fs::create_directories(aircraft);
    test::write_file(aircraft / "E55P.acf", "");
    // From "f" the X-Plane folder is six levels up (e, d, c, b, a, X-Plane 12), the furthest
    // distance that is still found.
    const fs::path too_deep = xplane / "a" / "b" / "c" / "d" / "e" / "f" / "g";
    fs::create_directories(too_deep);

    EXPECT_EQ(deduce_xplane_folder(dir / "elsewhere", aircraft), xplane)
        << "a missing resolved folder is skipped";
    // This folder has no Resources of its own, so existing is enough for a resolved folder to be
    // taken.
    EXPECT_EQ(deduce_xplane_folder(dir.path(), aircraft), dir.path())
        << "an existing resolved folder wins";
    EXPECT_EQ(deduce_xplane_folder(std::nullopt, aircraft / "E55P.acf"), xplane)
        << "a file starts at its folder";
    EXPECT_EQ(deduce_xplane_folder(std::nullopt, too_deep / "x"), std::nullopt)
        << "seven levels up is too far";
    EXPECT_EQ(deduce_xplane_folder(std::nullopt, too_deep.parent_path()), xplane);
    EXPECT_EQ(deduce_xplane_folder(std::nullopt, std::nullopt), std::nullopt);
}

TEST(ExportPackageTest, DatarefNamesAreReadFilteredAndSorted) {
    test::TempDir dir;
    test::write_file(dir / "Resources" / "DataRefs.txt", "sim/fallback/only\n");
    EXPECT_EQ(read_dataref_names(dir.path()), std::vector<std::string>{"sim/fallback/only"})
        << "Resources is the second place to look";

    test::write_file(dir / "Resources" / "plugins" / "DataRefs.txt",
                     "2 1206 Tue Jan 1 2025\n"
                     "# sim/commented/out\tfloat\n"
                     "\n"
                     "  sim/cockpit/radios/com1\tint\ty\t10Hz\n"
                     "Aerobask/E55P/pfd\tfloat\ty\n"
                     "e55p/lights\xff\xfe/x float\n"
                     "plugins/other/value double\n"
                     "laminar/c172/knob int\n"
                     "sim/cockpit/radios/com1 int\n"
                     "aerobask_e55p_g1000/special float\n");
    const auto names = read_dataref_names(dir.path());
    // The comment and the blank line are gone, but the header's "2" and the second com1 still
    // count. The fallback file adds nothing once the one under plugins exists.
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names[0], "2");
    EXPECT_EQ(names[3], "e55p/lights/x") << "invalid bytes are left out";

    const ExportIdentity identity{"Aerobask", "E55P", "Aerobask_E55P_G1000"};
    // Author and type match without regard to case, "sim/" and "plugins/" names stay in for any
    // aircraft, and the double com1 collapses. Sorting is by byte, which puts "Aerobask" before
    // "aerobask".
    EXPECT_EQ(filter_dataref_names(names, identity),
              (std::vector<std::string>{"Aerobask/E55P/pfd", "aerobask_e55p_g1000/special",
                                        "e55p/lights/x", "plugins/other/value",
                                        "sim/cockpit/radios/com1"}));
    // An unknown author is no prefix: "unknown..." names stay out.
    EXPECT_EQ(filter_dataref_names({"unknown/x", "sim/a"}, {"Unknown", "B738", "B738"}),
              std::vector<std::string>{"sim/a"});
    EXPECT_TRUE(read_dataref_names(dir / "nothing").empty());
}

}  // namespace
}  // namespace panelora::layouts
