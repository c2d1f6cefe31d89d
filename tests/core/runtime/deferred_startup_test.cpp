/*
 * Calls run_deferred_startup() with three callables that record their turn, and checks which ones
 * ran, in what order and what was logged. The result of the look-up decides whether the migration
 * is called at all. An exception from any of the three must end as one warning line and not reach
 * the caller.
 */
#include "core/runtime/deferred_startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "support/log_capture.hpp"

namespace panelora::core {
namespace {

using ::testing::ElementsAreArray;

TEST(DeferredStartupTest, ReportsThenMigratesAndTurnsFailuresIntoWarnings) {
    struct Case {
        const char* name;
        bool report_fails;
        std::optional<std::filesystem::path> plugin_dir;
        bool lookup_fails;
        bool migration_fails;
        std::vector<std::string> expected_lines;
        // True when the migration is called, not when it succeeds: in "failed migration" it is
        // called, throws, and still counts.
        bool migrated;
    };
    const std::filesystem::path plugin = "/xp/Resources/plugins/PaneloraBridge";
    //  name                      report fails  plugin folder  look-up fails  migration fails
    //  expected lines                          migrated
    const Case cases[] = {
        {"all well", false, plugin, false, false, {}, true},
        {"no X-Plane installation", false, std::nullopt, false, false, {}, false},
        {"failed report", true, plugin, false, false, {"Analytics Warning: no thread left"}, true},
        {"failed look-up",
         false,
         plugin,
         true,
         false,
         {"Migration Warning: no thread left"},
         false},
        {"failed migration",
         false,
         plugin,
         false,
         true,
         {"Migration Warning: no thread left"},
         true},
    };
    // A failed report does not stop the later steps, so "failed report" still gives report,
    // look-up and migrate. In "failed look-up" the exception comes before the folder is returned,
    // so no migration follows although plugin_dir is set.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapturedLog log;
        std::vector<std::string> steps;
        const auto fail_if = [](bool fails) {
            if (fails) {
                throw std::runtime_error("no thread left");
            }
        };
        run_deferred_startup({
            [&] {
                // The step is recorded before it may throw; otherwise a failing step would look as
                // if it had never run.
                steps.push_back("report");
                fail_if(c.report_fails);
            },
            [&] {
                steps.push_back("look-up");
                fail_if(c.lookup_fails);
                return c.plugin_dir;
            },
            [&](const std::filesystem::path& dir) {
                steps.push_back("migrate " + dir.string());
                fail_if(c.migration_fails);
            },
        });

        std::vector<std::string> expected_steps = {"report", "look-up"};
        if (c.migrated) {
            // Built with string() just like the recorded step, so both sides spell the path the
            // same way on each platform.
            expected_steps.push_back("migrate " + plugin.string());
        }
        EXPECT_EQ(steps, expected_steps);
        EXPECT_THAT(log.lines(), ElementsAreArray(c.expected_lines));
    }
}

}  // namespace
}  // namespace panelora::core
