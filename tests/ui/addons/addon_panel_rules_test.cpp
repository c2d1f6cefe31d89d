#include "ui/addon_rules.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "support/temp_dir.hpp"
#include "ui/window_logic.hpp"

namespace panelora::ui {
namespace {

namespace fs = std::filesystem;

PanelItem item(std::string key, bool installed, std::optional<std::string> local = std::nullopt,
               std::optional<std::string> remote = std::nullopt) {
    PanelItem made{std::move(key), installed, std::move(local), std::move(remote), false};
    made.update_avail = update_available(made.local_ver, made.remote_ver);
    return made;
}

TEST(AddonRules, RowsShowStateTextColourAndButton) {
    const struct {
        const char* what;
        PanelItem item;
        bool flywithlua;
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

TEST(AddonRules, UpdatesNeedBothVersionsAndANewerRemote) {
    EXPECT_TRUE(update_available("1.3.0", "1.4.0"));
    EXPECT_FALSE(update_available("1.4.0", "1.4.0"));
    EXPECT_FALSE(update_available("1.5.0", "1.4.0"));
    EXPECT_FALSE(update_available(std::nullopt, "1.4.0"));
    EXPECT_FALSE(update_available("1.4.0", std::nullopt));
    EXPECT_FALSE(update_available("", "1.4.0"));

    const std::vector<PanelItem> items = {item("PaneloraBridge", false),
                                          item("FlyWithLua", true, "2.8.11", "2.8.12"),
                                          item("SGES", false), item("SimloadMgr", true, "1", "2")};
    EXPECT_EQ(missing_keys(items), (std::vector<std::string>{"PaneloraBridge", "SGES"}));
    EXPECT_EQ(updatable_keys(items), (std::vector<std::string>{"FlyWithLua", "SimloadMgr"}));
    EXPECT_TRUE(is_managed_plugin_name("FlyWithLua"));
    EXPECT_TRUE(is_managed_plugin_name("Simple Ground Equip. & Services"));
    EXPECT_FALSE(is_managed_plugin_name("flywithlua"));
}

TEST(AddonRules, TheFolderPickerTellsXplaneFromAnythingElse) {
    const test::TempDir dir;
    fs::create_directories(dir / "full/Resources/plugins");
    test::write_file(dir / "bare/X-Plane-x86_64", "");
    fs::create_directories(dir / "mac/X-Plane.app");
    fs::create_directories(dir / "other/Resources");
    EXPECT_EQ(classify_xplane_folder(dir / "full"), FolderChoice::valid);
    EXPECT_EQ(classify_xplane_folder(dir / "bare"), FolderChoice::invalid);
    EXPECT_EQ(classify_xplane_folder(dir / "mac"), FolderChoice::invalid);
    EXPECT_EQ(classify_xplane_folder(dir / "other"), FolderChoice::ignore);
    EXPECT_EQ(classify_xplane_folder(dir / "absent"), FolderChoice::ignore);
    EXPECT_EQ(classify_xplane_folder({}), FolderChoice::ignore);
}

TEST(AddonRules, SkunkcraftsRowsFollowTheirCheck) {
    using Check = addons::UpdateCheck;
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
    EXPECT_EQ(skunk_version_display("1.2"), "v1.2");
    EXPECT_EQ(skunk_version_display("v1.2"), "v1.2");
    EXPECT_EQ(skunk_version_display("V1.2"), "V1.2");
}

TEST(AddonRules, TheScanCacheServesFifteenSecondsAndScansOnce) {
    using Clock = SkunkScanCache::Clock;
    Clock::time_point now{};
    std::atomic<int> scans{0};
    SkunkScanCache cache(
        [&](const fs::path& folder) {
            ++scans;
            addons::SkunkItems items;
            addons::SkunkItem found;
            found.name = folder.string();
            items.plugins.push_back(std::move(found));
            return items;
        },
        std::chrono::seconds(15), [&] { return now; });

    EXPECT_EQ(cache.fetch("/first").plugins.at(0).name, "/first");
    now += std::chrono::seconds(14);
    EXPECT_EQ(cache.fetch("/first").plugins.at(0).name, "/first");
    EXPECT_EQ(scans.load(), 1);
    now += std::chrono::seconds(1);
    EXPECT_EQ(cache.fetch("/first").plugins.at(0).name, "/first");
    EXPECT_EQ(scans.load(), 2);

    // Another folder, or files changed since the scan: scanned again however young the scan is.
    EXPECT_EQ(cache.fetch("/second").plugins.at(0).name, "/second");
    EXPECT_EQ(scans.load(), 3);
    cache.invalidate();
    EXPECT_EQ(cache.fetch("/second").plugins.at(0).name, "/second");
    EXPECT_EQ(scans.load(), 4);
}

TEST(AddonRules, TheWheelMovesOneStepPerNotchAndAddsUpSmallDeltas) {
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
        WheelNotches wheel;
        std::vector<int> taken;
        for (const int delta : deltas) {
            taken.push_back(wheel.take(delta));
        }
        EXPECT_EQ(taken, steps) << testing::PrintToString(deltas);
    }
}

TEST(AddonRules, TheUpdateCheckComparesBuildNumbersOnly) {
    using Kind = UpdateCheckResult::Kind;
    const struct {
        const char* what;
        long status;
        std::string body;
        std::string error;
        Kind kind;
        std::string log_line;
    } cases[] = {
        {"build 37 against 36, lower leading numbers", 200, R"({"version": "0.9.0.37"})", "",
         Kind::update_available, "Update available: 0.9.0.37"},
        {"same build", 200, R"({"version": "2.0.0.36"})", "", Kind::up_to_date,
         "Server is up to date."},
        {"0.0.0.0", 200, R"({"version": "0.0.0.0"})", "", Kind::up_to_date,
         "Server is up to date."},
        {"missing member", 200, R"({"other": 1})", "", Kind::up_to_date, "Server is up to date."},
        {"long build number", 200, R"({"version": "1.0.0.100000000000000000000037"})", "",
         Kind::update_available, "Update available: 1.0.0.100000000000000000000037"},
        {"beta", 200, R"({"version": "1.0.0.beta"})", "", Kind::parse_failed,
         "Version parsing failed: invalid build number: 'beta'"},
        {"empty build", 200, R"({"version": "1.0."})", "", Kind::parse_failed,
         "Version parsing failed: invalid build number: ''"},
        {"truncated document", 200, R"({"version": "1.0.0.3)", "", Kind::failed, ""},
        {"not an object", 200, R"(["1.0.0.99"])", "", Kind::failed,
         "Update check failed: the version document is not a JSON object"},
        {"version not a text", 200, R"({"version": 99})", "", Kind::failed,
         "Update check failed: \"version\" is not a text"},
        {"not found", 404, "", "", Kind::ignored, ""},
        {"transport failure", 0, "", "Timeout was reached", Kind::failed,
         "Update check failed: Timeout was reached"},
    };
    for (const auto& c : cases) {
        const UpdateCheckResult result =
            evaluate_update_document(c.status, c.body, c.error, "1.0.0.36");
        EXPECT_EQ(result.kind, c.kind) << c.what;
        if (c.kind == Kind::failed && c.log_line.empty()) {
            EXPECT_TRUE(result.log_line.starts_with("Update check failed: ")) << c.what;
        } else {
            EXPECT_EQ(result.log_line, c.log_line) << c.what;
        }
    }
    EXPECT_EQ(
        evaluate_update_document(200, R"({"version": "0.1.0.37"})", "", "1.0.0.36").latest_version,
        "0.1.0.37");
}

TEST(AddonRules, AutoUpdateRunsOnlyWhenAskedAndNoSimulatorRuns) {
    using Trigger = AutoUpdateTrigger;
    const struct {
        Trigger trigger;
        bool option;
        bool simulator;
        bool run;
        std::string line;
    } cases[] = {
        {Trigger::at_start, true, false, true,
         "Auto-update: Simulators idle, checking for updates..."},
        {Trigger::at_start, true, true, false, "Auto-update: Skipped (Simulator is active)"},
        {Trigger::at_start, false, false, false, ""},
        {Trigger::hourly, true, false, true,
         "Hourly Update Check: Simulator idle, checking for updates..."},
        {Trigger::hourly, true, true, false, "Hourly Update Check: Skipped (Simulator is active)"},
        {Trigger::hourly, false, true, false, ""},
    };
    for (const auto& c : cases) {
        const AutoUpdateDecision decision = decide_auto_update(c.trigger, c.option, c.simulator);
        EXPECT_EQ(decision.run, c.run) << c.line;
        EXPECT_EQ(decision.log_line, c.line);
    }
}

}  // namespace
}  // namespace panelora::ui
