/*
 * Checks the desktop entry that starts the server at login: where it lives, what it contains, and
 * how switching it on and off changes the disk and the log. The cases pass the config folder and
 * home as arguments and write below a temporary home, so the real user's entry is not touched. A
 * Windows build compiles a single skipped test in their place.
 */
#include "core/integration/autostart.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#if defined(_WIN32)

namespace panelora::core {
namespace {

TEST(AutostartTest, TheEntryLivesInTheUsersAutostartFolder) {
    GTEST_SKIP() << "the autostart entry tested here is the XDG one of Linux; Windows' Run value "
                    "is tested by windows_tests";
}

}  // namespace
}  // namespace panelora::core

#else

namespace panelora::core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(AutostartTest, TheEntryLivesInTheUsersAutostartFolder) {
    struct Case {
        const char* xdg_config_home;
        // The XDG folder is used only when it is absolute; an empty or relative value falls back
        // to .config below the home folder.
        const char* expected;
    };
    for (const Case& c :
         {Case{"", "/home/pilot/.config/autostart/panelora-server.desktop"},
          Case{"/srv/cfg", "/srv/cfg/autostart/panelora-server.desktop"},
          Case{"relative/cfg", "/home/pilot/.config/autostart/panelora-server.desktop"}}) {
        SCOPED_TRACE(c.xdg_config_home);
        EXPECT_EQ(autostart_entry_path(c.xdg_config_home, "/home/pilot"), fs::path(c.expected));
    }
}

TEST(AutostartTest, SwitchingOnWritesTheEntryAndSwitchingOffRemovesItSilently) {
    const test::TempDir home;
    const fs::path entry = autostart_entry_path("", home.path());
    test::CapturedLog log;
    EXPECT_FALSE(is_autostart_enabled(entry));

    // The space in the program path shows why the Exec value is quoted: unquoted, it would be
    // split into a program and an argument.
    set_autostart(true, entry, "/opt/Panelora Server/panelora-server");
    EXPECT_TRUE(is_autostart_enabled(entry));
    EXPECT_EQ(test::read_file(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Panelora Server\n"
              "Comment=Run this server automatically when you log in\n"
              "Icon=panelora-server\n"
              "Exec=\"/opt/Panelora Server/panelora-server\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), {}), 1)
        << "no temporary file is left beside the entry";

    set_autostart(false, entry);
    EXPECT_FALSE(is_autostart_enabled(entry));
    // Switching off a second time finds no file, which must be neither an error nor a reason to
    // log.
    set_autostart(false, entry);
    EXPECT_FALSE(is_autostart_enabled(entry));
    EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(AutostartTest, TheProgramPathIsQuotedForTheExecKey) {
    struct Case {
        const char* program;
        // Two layers of escaping apply. Quoting turns $ into \$, then the string rules of the
        // entry file double the backslash, giving \\$. A single backslash therefore ends up as
        // four. A percent sign is doubled because Exec uses it for field codes.
        const char* exec_line;
    };
    const Case cases[] = {
        {"/opt/a$b\"c`d", R"(Exec="/opt/a\\$b\\"c\\`d")"},
        {"/opt/back\\slash", R"(Exec="/opt/back\\\\slash")"},
        {"/opt/100%", R"(Exec="/opt/100%%")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // The line breaks on both sides make the match cover the whole Exec line, not just part of
        // it.
        EXPECT_THAT(autostart_entry_text(c.program),
                    HasSubstr(std::string("\n") + c.exec_line + "\n"));
    }
}

TEST(AutostartTest, APathThatWouldBreakTheEntryIsRefusedWithOneLine) {
    const test::TempDir home;
    const fs::path entry = autostart_entry_path("", home.path());
    test::CapturedLog log;

    // Written as is, the line break would end the Exec line and make Hidden=true a key of its own.
    set_autostart(true, entry, "/opt/x\nHidden=true");

    EXPECT_FALSE(is_autostart_enabled(entry));
    EXPECT_THAT(log.lines(), ElementsAre(HasSubstr("[Autostart] Cannot enable start at login")));
}

}  // namespace
}  // namespace panelora::core

#endif
