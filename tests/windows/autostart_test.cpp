// The Run value in the registry of a throw-away Wine prefix.
#include "core/integration/autostart.hpp"

#include <gtest/gtest.h>

#include "core/platform/win_registry.hpp"
#include "support/log_capture.hpp"
#include "windows/windows_test_support.hpp"

namespace panelora::core {
namespace {

TEST(AutostartTest, EnablingWritesTheQuotedProgramAndDisablingRemovesIt) {
    // Stands in for the Run key, so the test neither depends on nor changes the user's own
    // entries.
    const test::ScratchKey run_key;
    test::CapturedLog log;
    EXPECT_FALSE(is_autostart_enabled(run_key.path()));

    set_autostart(true, run_key.path(), "C:\\Tools\\server.exe");
    EXPECT_TRUE(is_autostart_enabled(run_key.path()));
    const auto key = win::RegistryKey::open(HKEY_CURRENT_USER, run_key.path());
    ASSERT_TRUE(key);
    // The path was passed without quotes; the function adds them, since a Run value is a command
    // line and a path with spaces would otherwise be split.
    EXPECT_EQ(key->value("PaneloraServer"), Json("\"C:\\Tools\\server.exe\""));

    // Twice in a row: the second has nothing to remove and stays silent.
    set_autostart(false, run_key.path());
    EXPECT_FALSE(is_autostart_enabled(run_key.path()));
    set_autostart(false, run_key.path());
    EXPECT_FALSE(is_autostart_enabled(run_key.path()));
    // Covers all the calls above, the enabling too, not just the second removal.
    EXPECT_TRUE(log.lines().empty());
}

TEST(AutostartTest, TheEntryIsTheUsersRunKeyAndNamesThisProgram) {
    EXPECT_EQ(autostart_entry_path(), "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    const test::ScratchKey run_key;
    // Without a program argument the entry names the running executable, here the test program
    // itself, so the expected text is built from its path.
    set_autostart(true, run_key.path());
    const auto key = win::RegistryKey::open(HKEY_CURRENT_USER, run_key.path());
    ASSERT_TRUE(key);
    const auto value = key->text("PaneloraServer");
    ASSERT_TRUE(value);
    std::string expected = "\"";
    expected += test::build_output("windows_tests.exe").string();
    expected += '"';
    EXPECT_EQ(*value, expected);
}

}  // namespace
}  // namespace panelora::core
