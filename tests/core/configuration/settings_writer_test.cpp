#include "core/configuration/settings_writer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace panelora::core {
namespace {

struct SettingsWriterTest : testing::Test {
    test::TempDir dir;
    core::JsonFileSettingsStore store{dir / "settings.json"};
    core::WorkerPool workers{{.threads = 4, .queue_limit = 64}};
};

TEST_F(SettingsWriterTest, TheLastValueGivenIsTheOneStored) {
    core::SettingsWriter writer(store, workers);
    for (int i = 0; i < 200; ++i) {
        writer.set("DebugMode", i % 2);
        writer.set("WSPort", 9000 + i);
    }
    EXPECT_TRUE(test::eventually([&] {
        return store.get_reg_value("WSPort", 0) == 9199 && store.get_reg_value("DebugMode", 5) == 1;
    }));
    // Nothing later overwrites it with an older value.
    writer.flush();
    EXPECT_EQ(store.get_reg_value("WSPort", 0), 9199);
}

TEST_F(SettingsWriterTest, WhatIsPendingAtTheEndIsStillWritten) {
    workers.stop(std::chrono::milliseconds(0));  // nothing runs on the pool any more
    {
        core::SettingsWriter writer(store, workers);
        writer.set("StartMinimized", 1);
    }
    EXPECT_EQ(store.get_reg_value("StartMinimized", 0), 1);
}

}  // namespace
}  // namespace panelora::core
