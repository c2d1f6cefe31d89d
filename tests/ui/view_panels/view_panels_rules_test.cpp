/*
 * Checks the plain decision functions behind the view menu and the start of X-Plane, without
 * opening a window. The menu tests feed facts about the simulator, the link and the windows into
 * next_view_menu_step() and view_menu_entries(), then compare the step or the list of labels. The
 * panel and launch tests build small folders in a temporary directory and ask what is found there.
 * Cases stand in tables, and a text from each row goes into the failure message to name the row
 * that broke.
 */
#include "ui/view_panels/view_panels_rules.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace panelora::ui {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Turns a menu into a list of strings, so that one comparison covers content and order together.
// Separators become "---", whatever label they carry. Window ids and names are not part of the
// result and need their own checks.
std::vector<std::string> labels(const std::vector<ViewMenuEntry>& entries) {
    std::vector<std::string> texts;
    for (const ViewMenuEntry& entry : entries) {
        texts.push_back(entry.kind == ViewMenuEntry::Kind::separator ? "---" : entry.label);
    }
    return texts;
}

// Sets the three facts the tests vary most and leaves the other fields at their defaults. A test
// that needs a texture name or a detected manual panel sets it on the returned object.
ViewMenuFacts facts(bool xplane_running, bool link_running,
                    std::map<int, std::string> windows = {}) {
    ViewMenuFacts made;
    made.xplane_running = xplane_running;
    made.link_running = link_running;
    made.windows = std::move(windows);
    return made;
}

// With the link running and no window known, retry counts 0, 1 and 2 give another retry and 3
// gives show, so the menu cannot wait forever. Known windows are shown at count 0 already.
TEST(ViewMenu, StepsStartTheLinkAndRetryAtMostThreeTimes) {
    const ViewMenuFacts closed = facts(false, false);
    const ViewMenuFacts starting = facts(true, false);
    const ViewMenuFacts empty = facts(true, true);
    const ViewMenuFacts windows = facts(true, true, {{1, "PFD"}});
    const struct {
        const char* what;
        const ViewMenuFacts& facts;
        int retries;
        ViewMenuStep step;
    } cases[] = {
        {"X-Plane closed", closed, 0, ViewMenuStep::show_not_running},
        {"link stopped", starting, 0, ViewMenuStep::start_link_and_retry},
        {"no window, first look after the start", empty, 1, ViewMenuStep::retry},
        {"no window, second retry", empty, 2, ViewMenuStep::retry},
        {"no window after three looks", empty, 3, ViewMenuStep::show},
        {"link started elsewhere, no window yet", empty, 0, ViewMenuStep::retry},
        {"windows known", windows, 0, ViewMenuStep::show},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_view_menu_step(c.facts, c.retries), c.step) << c.what;
    }
}

TEST(ViewMenu, EntriesFollowTheSimulatorTheLinkAndTheRoles) {
    using Texts = std::vector<std::string>;
    const ViewMenuRoles user{};
    const ViewMenuRoles admin_debug{.debug_mode = true, .admin_machine = true};
    // Default facts stand for a closed X-Plane. The separator comes first even for a user who gets
    // no tool entries above it.
    EXPECT_EQ(labels(view_menu_entries({}, user)), (Texts{"---", "(X-Plane Not Running)"}));
    EXPECT_EQ(labels(view_menu_entries({}, admin_debug)),
              (Texts{"Show Texture", "Visual Layout Editor", "Database Viewer", "---",
                     "(X-Plane Not Running)"}));

    ViewMenuFacts running = facts(true, true);
    EXPECT_EQ(labels(view_menu_entries(running, user)), (Texts{"---", "(No Windows Detected)"}));
    // A detected manual panel takes the place of the "(No Windows Detected)" line, so a menu
    // without windows still offers something to open.
    running.manual_panel_detected = true;
    EXPECT_EQ(labels(view_menu_entries(running, user)),
              (Texts{"---", "---", "Open Manual Panel... (Detected)"}));

    // The map sorts by id, so PFD (3) is expected before ND (12) although ND is written first. The
    // checks on entries.back() below rely on that order.
    running.windows = {{12, "ND"}, {3, "PFD"}};
    running.texture_name = "No2DPanel";
    const auto entries = view_menu_entries(running, admin_debug);
    EXPECT_EQ(labels(entries),
              (Texts{"Show Texture", "Export Aircraft", "Visual Layout Editor", "Database Viewer",
                     "---", "Open Manual Panel...", "---", "PFD (ID 3)", "ND (ID 12)"}));
    // The entry carries id and name as separate fields, so a caller need not take "ND (ID 12)"
    // apart again.
    EXPECT_EQ(entries.back().window_id, 12);
    EXPECT_EQ(entries.back().window_name, "ND");
}

TEST(ViewMenu, LabelsShowNamesAsTheyAre) {
    // Qt menus read a single ampersand as the mark of a shortcut letter, so it has to be doubled
    // to be seen.
    EXPECT_EQ(menu_label("Radio & Nav"), "Radio && Nav");
    // The newline and the control character each become one space, which gives the two blanks at
    // the end. The angle brackets stay as plain text.
    EXPECT_EQ(menu_label("<b>PFD</b>\n\x01"), "<b>PFD</b>  ");
}

TEST(ViewMenu, AManualPanelIsFoundUnderEitherNameAndOnlyThere) {
    const test::TempDir dir;
    const fs::path plugin = dir / "PaneloraBridge";
    // The two texture names that count differ in case from each other, so the comparison must
    // ignore case.
    write_file(plugin / "Aircraft/Bush.json", R"({"texture_name": "NO2DPANEL"})");
    // The file name has a prefix here, while the table below asks for plain "Glider". This is the
    // second of the two names a file may have.
    write_file(plugin / "Aircraft/windowcockpit-Glider.json", R"({"texture_name": "no2Dpanel"})");
    write_file(plugin / "Aircraft/Jet.json", R"({"texture_name": "panel.png"})");
    // Unreadable JSON has to give false like a missing file, not an exception that reaches the
    // menu.
    write_file(plugin / "Aircraft/Broken.json", "{not json");
    // From the Aircraft folder, "../../Outside" leads exactly to this file, and its texture name
    // would match. The expected false therefore shows that the name is refused, not that nothing
    // was there.
    write_file(dir / "Outside.json", R"({"texture_name": "no2Dpanel"})");
    const struct {
        const char* aircraft;
        bool found;
    } cases[] = {{"Bush", true},     {"Glider", true},         {"Jet", false},    {"Broken", false},
                 {"Missing", false}, {"../../Outside", false}, {"Unknown", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(manual_panel_configured(plugin, c.aircraft), c.found) << c.aircraft;
    }

    // The first usable name wins, from left to right. "Unknown" and the empty string count as no
    // name, so the second call falls through to B738 and the third, whose JSON has no name either,
    // to C172.
    EXPECT_EQ(manual_panel_aircraft("A320", Json{{"name", "B738"}}, "C172"), "A320");
    EXPECT_EQ(manual_panel_aircraft("Unknown", Json{{"name", "B738"}}, "C172"), "B738");
    EXPECT_EQ(manual_panel_aircraft("", Json::object(), "C172"), "C172");
}

TEST(XplaneLaunchPlan, RunningFolderBundleAndExecutable) {
    using Kind = XplaneLaunch::Kind;
    const test::TempDir dir;
    const fs::path linux_xp = dir / "linux";
    // An empty file is enough for the Linux row below to expect Kind::start.
    write_file(linux_xp / "X-Plane-x86_64", "");
    const fs::path mac_xp = dir / "mac";
    fs::create_directories(mac_xp / "X-Plane.app");
    const fs::path empty = dir / "empty";
    fs::create_directories(empty);

    const struct {
        const char* what;
        DesktopPlatform platform;
        bool running;
        bool debug;
        // The running Windows rows leave this empty and still do not expect no_folder: a running
        // simulator is decided before the folder is looked at.
        std::optional<fs::path> folder;
        Kind kind;
        // For no_executable this is the path that was looked for, not an empty one. It stays empty
        // when X-Plane runs already or no folder exists.
        fs::path path;
    } cases[] = {
        {"running", DesktopPlatform::linux, true, true, linux_xp, Kind::already_running, {}},
        {"running, Windows debug", DesktopPlatform::windows, true, true, {}, Kind::ask_kill, {}},
        {"running, Windows", DesktopPlatform::windows, true, false, {}, Kind::already_running, {}},
        {"no folder", DesktopPlatform::linux, false, false, std::nullopt, Kind::no_folder, {}},
        {"folder gone", DesktopPlatform::linux, false, false, dir / "gone", Kind::no_folder, {}},
        {"Linux", DesktopPlatform::linux, false, false, linux_xp, Kind::start,
         linux_xp / "X-Plane-x86_64"},
        {"no executable", DesktopPlatform::linux, false, false, empty, Kind::no_executable,
         empty / "X-Plane-x86_64"},
        {"macOS bundle", DesktopPlatform::mac, false, false, mac_xp, Kind::open_bundle,
         mac_xp / "X-Plane.app"},
        {"macOS without bundle", DesktopPlatform::mac, false, false, linux_xp, Kind::start,
         linux_xp / "X-Plane-x86_64"},
        {"Windows", DesktopPlatform::windows, false, false, empty, Kind::no_executable,
         empty / "X-Plane.exe"},
    };
    for (const auto& c : cases) {
        const XplaneLaunch plan = plan_xplane_launch(c.platform, c.running, c.debug, c.folder);
        EXPECT_EQ(plan.kind, c.kind) << c.what;
        EXPECT_EQ(plan.path, c.path) << c.what;
    }
}

}  // namespace
}  // namespace panelora::ui
