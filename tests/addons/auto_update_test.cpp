#include "addons/auto_update.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace panelora::addons {
namespace {

TEST(AutoUpdate, UpdatesNeedBothVersionsAndANewerRemote) {
    EXPECT_TRUE(update_available("1.3.0", "1.4.0"));
    EXPECT_FALSE(update_available("1.4.0", "1.4.0"));
    EXPECT_FALSE(update_available("1.5.0", "1.4.0"));
    EXPECT_FALSE(update_available(std::nullopt, "1.4.0"));
    EXPECT_FALSE(update_available("1.4.0", std::nullopt));
    EXPECT_FALSE(update_available("", "1.4.0"));
}

TEST(AutoUpdate, AutoUpdateRunsOnlyWhenAskedAndNoSimulatorRuns) {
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
}  // namespace panelora::addons
