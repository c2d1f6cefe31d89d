/*
 * Checks the decision functions behind the add-on panel by calling them directly, with no window
 * or server. Apart from the test of the key lists, the tests are tables: an entry holds the inputs
 * and the expected result, and one loop feeds them through the function. The comparisons stream a
 * label or the input, so a failure names its entry. X-Plane folders are laid out in a temporary
 * directory; the other inputs are plain values.
 */
#include "ui/addons/addon_panel_rules.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/temp_dir.hpp"
#include "ui/main_window/main_window_rules.hpp"

namespace panelora::ui {
namespace {

namespace fs = std::filesystem;

// Derives the update flag from the two versions with the add-ons' own comparison, so a table entry
// cannot carry a flag that contradicts its versions. Local 1.3.0 with remote 1.4.0 yields the
// update row; equal versions do not.
PanelItem item(std::string key, bool installed, std::optional<std::string> local = std::nullopt,
               std::optional<std::string> remote = std::nullopt) {
    PanelItem made{std::move(key), installed, std::move(local), std::move(remote), false};
    // The parameters have been moved from by now, so the versions must be read from the finished
    // item.
    made.update_avail = addons::update_available(made.local_ver, made.remote_ver);
    return made;
}

TEST(AddonRules, RowsShowStateTextColourAndButton) {
    const struct {
        const char* what;
        PanelItem item;
        // Matters only to rows of scripts: without FlyWithLua, SGES turns grey and loses its
        // button, while the FlyWithLua row stays red and can be installed.
        bool flywithlua;
        // Takes away the button and nothing else: status text and colours stay as they would be
        // with X-Plane closed.
        bool xplane_running;
        RowView expected;
    } cases[] = {
        {"missing",
         item("PaneloraBridge", false),
         true,
         false,
         {"Missing", RED, "Install", BLUE, "#ffffff", true}},
        {"installed, local version known",
         item("FlyWithLua", true, "2.8.12", "2.8.12"),
         true,
         false,
         {"Installed (v2.8.12)", GREEN, "Reinstall", GREY_BLUE, "#ffffff", true}},
        {"only the remote version known",
         item("PaneloraBridge", true, std::nullopt, "1.4.0"),
         true,
         false,
         {"Installed (Latest: v1.4.0)", GREEN, "Reinstall", GREY_BLUE, "#ffffff", true}},
        {"no version at all",
         item("SimloadMgr", true),
         true,
         false,
         {"Installed", GREEN, "Reinstall", GREY_BLUE, "#ffffff", true}},
        {"update",
         item("PaneloraBridge", true, "1.3.0", "1.4.0"),
         true,
         false,
         {"Update Avail. (v1.4.0)", ORANGE, "Update", ORANGE, "#000000", true}},
        {"script without FlyWithLua",
         item("SGES", false),
         false,
         false,
         {"Missing", GREYED, "Install", BLUE, "#ffffff", false}},
        {"FlyWithLua itself is never greyed",
         item("FlyWithLua", false),
         false,
         false,
         {"Missing", RED, "Install", BLUE, "#ffffff", true}},
        {"X-Plane runs",
         item("SimloadMgr", true, "1.0", "1.0"),
         true,
         true,
         {"Installed (v1.0)", GREEN, "Reinstall", GREY_BLUE, "#ffffff", false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(row_view(c.item, c.flywithlua, c.xplane_running), c.expected) << c.what;
    }
}

// Keys come back in the order of the items. An item that is not installed belongs to the missing
// list only, and an installed one needs a newer remote version to be updatable.
TEST(AddonRules, MissingAndUpdatableRowsFollowTheVersions) {
    const std::vector<PanelItem> items = {item("PaneloraBridge", false),
                                          item("FlyWithLua", true, "2.8.11", "2.8.12"),
                                          item("SGES", false), item("SimloadMgr", true, "1", "2")};
    EXPECT_EQ(missing_keys(items), (std::vector<std::string>{"PaneloraBridge", "SGES"}));
    EXPECT_EQ(updatable_keys(items), (std::vector<std::string>{"FlyWithLua", "SimloadMgr"}));
    EXPECT_TRUE(is_managed_plugin_name("FlyWithLua"));
    // The long name counts as managed as well as the short keys; the match is case-sensitive, as
    // the next check shows.
    EXPECT_TRUE(is_managed_plugin_name("Simple Ground Equip. & Services"));
    EXPECT_FALSE(is_managed_plugin_name("flywithlua"));
}

TEST(AddonRules, TheFolderPickerTellsXplaneFromAnythingElse) {
    const test::TempDir dir;
    // Resources/plugins alone makes a folder valid. A folder that holds only an X-Plane executable
    // or app bundle is answered as invalid, and one with neither, such as "other", is ignored.
    fs::create_directories(dir / "full/Resources/plugins");
    test::write_file(dir / "bare/X-Plane-x86_64", "");
    fs::create_directories(dir / "mac/X-Plane.app");
    fs::create_directories(dir / "other/Resources");
    // The platform is an argument, so both kinds of picker are tested on whatever system runs the
    // tests.
    const XplanePicker folders = xplane_picker(DesktopPlatform::linux);
    const XplanePicker executables = xplane_picker(DesktopPlatform::windows);
    EXPECT_FALSE(folders.picks_executable);
    EXPECT_EQ(folders.title, "Select X-Plane Root Folder");
    EXPECT_EQ(executables.title, "Select X-Plane");
    EXPECT_EQ(executables.file_types, "X-Plane Executable (X-Plane.exe);;All Files (*.*)");
    const struct {
        const XplanePicker& picker;
        fs::path chosen;
        FolderChoice choice;
        // The folder picker hands back the chosen path even when the choice is rejected or
        // ignored; the executable picker hands back the parent of the chosen file.
        fs::path folder;
    } cases[] = {
        {folders, dir / "full", FolderChoice::valid, dir / "full"},
        {folders, dir / "bare", FolderChoice::invalid, dir / "bare"},
        {folders, dir / "mac", FolderChoice::invalid, dir / "mac"},
        {folders, dir / "other", FolderChoice::ignore, dir / "other"},
        {folders, dir / "absent", FolderChoice::ignore, dir / "absent"},
        {folders, {}, FolderChoice::ignore, {}},
        // The executable's folder is the candidate, and a wrong pick is answered.
        {executables, dir / "full/X-Plane.exe", FolderChoice::valid, dir / "full"},
        {executables, dir / "other/X-Plane.exe", FolderChoice::invalid, dir / "other"},
        {executables, {}, FolderChoice::ignore, {}},
    };
    for (const auto& entry : cases) {
        const XplaneChoice choice = classify_xplane_choice(entry.picker, entry.chosen);
        EXPECT_EQ(choice.choice, entry.choice) << entry.chosen;
        EXPECT_EQ(choice.folder, entry.folder) << entry.chosen;
    }
}

TEST(AddonRules, SkunkcraftsRowsFollowTheirCheck) {
    using Check = addons::UpdateCheck;
    // In a check, the first value announces an update, the second is the version, the third the
    // remote address and the fourth asks for a repair. With neither version nor address the row
    // reports a failed check and has no button; a version of 0.0 or none is shown as a question
    // mark.
    const struct {
        Check check;
        SkunkRowView expected;
    } cases[] = {
        {Check{true, "2.0", "https://h/a/", false},
         {"Update Avail: v2.0", ORANGE, "Update", ORANGE, "#000000"}},
        {Check{false, "V1.0", "https://h/a/", true},
         {"Repair needed (V1.0)", ORANGE, "Repair", BLUE, "#ffffff"}},
        {Check{false, "1.0", "https://h/a/", false},
         {"Up to date (v1.0)", GREEN, "Reinstall", GREY_BLUE, "#ffffff"}},
        {Check{false, "0.0", "https://h/a/", false},
         {"Up to date (?)", GREEN, "Reinstall", GREY_BLUE, "#ffffff"}},
        {Check{false, std::nullopt, std::nullopt, false},
         {"Check failed", RED, std::nullopt, "", ""}},
        {Check{true, std::nullopt, "https://h/a/", false},
         {"Update Avail: ?", ORANGE, "Update", ORANGE, "#000000"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(skunk_row_view(c.check), c.expected) << c.expected.status;
    }
    // A "v" is added only where the version has none, and an existing capital V is kept.
    EXPECT_EQ(skunk_version_display("1.2"), "v1.2");
    EXPECT_EQ(skunk_version_display("v1.2"), "v1.2");
    EXPECT_EQ(skunk_version_display("V1.2"), "V1.2");
}

TEST(AddonRules, TheWheelMovesOneStepPerNotchAndAddsUpSmallDeltas) {
    // A notch is 120 units and the sign turns over: 120 gives -1, -240 gives 2. Deltas of 60, 60,
    // 60 step once, at the second. In the last case -30 discards the pending 100, so -30 and -100
    // add up to -130 and give one step; a plain sum would be -30 and give none.
    const struct {
        std::vector<int> deltas;
        std::vector<int> steps;
    } cases[] = {
        {{120}, {-1}},
        {{-240}, {2}},
        {{119, -119}, {0, 0}},
        {{60, 60, 60}, {0, -1, 0}},
        {{100, -30, -100}, {0, 0, 1}},  // turning round drops what was pending
    };
    for (const auto& [deltas, steps] : cases) {
        // Pending deltas live in this object, so each case needs a fresh one.
        WheelNotches wheel;
        std::vector<int> taken;
        for (const int delta : deltas) {
            taken.push_back(wheel.take(delta));
        }
        EXPECT_EQ(taken, steps) << testing::PrintToString(deltas);
    }
}

}  // namespace
}  // namespace panelora::ui
