/*
 * Checks logging at two levels. The LoggerTest cases write straight to a QueueLogger, which
 * filters debug chatter, queues trimmed messages and, in debug mode, also files them with a time
 * stamp. The LogEntryPointTest cases go through log(), log_line(), log_block() and debug(), which
 * hand their text to the capture installed at that moment. Those captures are scoped objects, so
 * each one has to stay alive while its lines are written and read.
 */
#include "core/runtime/logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace panelora::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The logger is given pointers to debug and queue and a path below dir, so it is declared last and
// destroyed first. Tests switch debug mode by setting the flag while the logger lives.
class LoggerTest : public ::testing::Test {
  protected:
    // Empties the queue, so each call returns just the messages written since the call before.
    std::vector<std::string> queued() {
        std::vector<std::string> lines;
        while (auto line = queue.try_pop()) {
            lines.push_back(*line);
        }
        return lines;
    }
    std::vector<std::filesystem::path> log_files() const {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        // With the error code a missing folder gives an empty range instead of an exception, so no
        // folder reads as no files.
        for (const auto& entry : std::filesystem::directory_iterator(dir / "logs", error)) {
            files.push_back(entry.path());
        }
        return files;
    }

    test::TempDir dir;
    std::atomic<bool> debug{false};
    LogQueue queue;
    QueueLogger logger{LogCaptureOptions{&debug, dir / "logs", nullptr, &queue}};
};

TEST_F(LoggerTest, DebugChatterIsDroppedUnlessDebugModeIsOn) {
    // Neither the case of the letters nor the place of the tag matters: "prefix debug: lower case"
    // is dropped as well. "DEBUG SC: scanning" stays because other text stands between the word
    // and the colon.
    const struct {
        const char* line;
        bool kept;
    } cases[] = {
        {"[DEBUG] Setting Dataref: sim/cockpit/autopilot/altitude", false},
        {"DEBUG: Ignoring GPU - In Air", false},
        {"[Server] Client connected", true},
        {"Debug Mode: Off", true},  // a blank stands between "debug" and the colon
        {"DEBUG SC: scanning", true},
        {"[XTexture] frame 12", false},
        {"[xtexture-link] gallery", false},
        {"[Receiver] [Debug] late tag", false},
        {"prefix debug: lower case", false},
    };
    for (const auto& c : cases) {
        logger.write(c.line);
        EXPECT_EQ(queued(), c.kept ? std::vector<std::string>{c.line} : std::vector<std::string>{})
            << c.line;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "logs")) << "no log file without debug mode";
}

TEST_F(LoggerTest, EachMessageBecomesOneTrimmedQueueItem) {
    logger.write("  [Server] padded  ");
    logger.write("\n");
    logger.write(" \t ");
    // Only the ends are trimmed: the last line break goes, the inner ones stay, and the three
    // lines remain one item. The two blank messages before it leave no item at all.
    logger.write("first\nsecond\nthird\n");
    EXPECT_THAT(queued(), ElementsAre("[Server] padded", "first\nsecond\nthird"));
}

TEST_F(LoggerTest, DebugModeFilesEveryLineWithAStamp) {
    debug = true;
    logger.write("[DEBUG] kept in debug mode");
    logger.write("  padded  ");
    logger.write("\n");
    logger.write("one\ntwo\nthree");

    EXPECT_THAT(queued(), ElementsAre("[DEBUG] kept in debug mode", "padded", "one\ntwo\nthree"));
    const auto files = log_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(logger.log_path(), files.front());
    EXPECT_TRUE(
        std::regex_match(files.front().filename().string(),
                         std::regex(R"(panelora_server_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")));

    // The file keeps what the queue trims: "  padded  " is filed with its blanks. A message of
    // three lines gets one stamp, on its first line, and the blank message leaves no trace.
    const std::string stamp = R"(\[\d\d:\d\d:\d\d\] )";
    // regex_match() has to cover the whole content, so a missing header or an extra line fails the
    // test.
    EXPECT_TRUE(std::regex_match(
        test::read_file(files.front()),
        std::regex(R"(--- Panelora Server Log Started at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d ---\n)" +
                   stamp + R"(\[DEBUG\] kept in debug mode\n)" + stamp + "  padded  \n" + stamp +
                   "one\ntwo\nthree\n")))
        << test::read_file(files.front());
}

TEST_F(LoggerTest, SwitchingDebugModeOffAndOnKeepsTheSameFile) {
    debug = true;
    logger.write("first");
    debug = false;
    logger.write("not filed");
    debug = true;
    logger.write("second");

    const auto files = log_files();
    ASSERT_EQ(files.size(), 1u);
    const std::string content = test::read_file(files.front());
    EXPECT_NE(content.find("first\n"), std::string::npos);
    EXPECT_EQ(content.find("not filed"), std::string::npos);
    EXPECT_NE(content.find("second\n"), std::string::npos);
}

TEST_F(LoggerTest, AnUnwritableLogFolderStillQueuesEveryLine) {
    // A file in the folder's place blocks the log folder even for root.
    test::write_file(dir / "logs", "a file where the folder should be");
    debug = true;
    logger.write("[Server] still shown");
    // A second write shows that the failure to open a file on the first one does not disable the
    // queue.
    logger.write("[Server] and again");
    EXPECT_THAT(queued(), ElementsAre("[Server] still shown", "[Server] and again"));
    EXPECT_EQ(logger.log_path(), std::nullopt);
}

TEST(LogEntryPointTest, LinesReachTheInstalledCaptureAndItsEcho) {
    std::ostringstream echo;
    std::atomic<bool> debug{false};
    // Without a queue the kept lines go to the echo stream alone. Debug mode is off, so the folder
    // name is not used.
    QueueLogger headless(LogCaptureOptions{&debug, "logs", &echo, nullptr});
    {
        // The inner block ends this installation before the next capture is set up and before echo
        // is read.
        const LogCaptureInstallation installed(headless);
        log("[Server] port ", 8080, " ready");
        log_line("[DEBUG] hidden");
        // The answer follows the debug flag of the installed capture, which is false here.
        EXPECT_FALSE(debug_logging_enabled());
    }
    EXPECT_EQ(echo.str(), "[Server] port 8080 ready\n");

    test::CapturedLog captured;
    log("[Server] captured");
    EXPECT_THAT(captured.lines(), ElementsAre("[Server] captured"));
}

TEST(LogEntryPointTest, QuotedTextCannotStartALineOfItsOwn) {
    test::CapturedLog captured;
    // What a client may put in a dataref value, aiming at a forged line of the server's own.
    const std::string value = "1\r\n[Server] Database initialized at /etc\x1b[2J\x7f\tend";
    // Control characters inside the value come out as visible escapes: the line break as \n, the
    // escape byte as \x1b, the tab as \t. The message's own final line break is not shown as an
    // escape; it is simply dropped.
    log("[Error] Invalid dataref value: ", value, "\n");
    EXPECT_THAT(captured.lines(),
                ElementsAre("[Error] Invalid dataref value: 1\\r\\n[Server] Database initialized "
                            "at /etc\\x1b[2J\\x7f\\tend"));
}

TEST(LogEntryPointTest, ABlockKeepsItsOwnLinesOnly) {
    test::CapturedLog captured(/*debug_mode=*/true);
    // The title has to stay on one line, so its line break is escaped. In the body "\r\n" becomes
    // a plain line break, a lone "\r" is escaped and the final break is dropped. Debug mode is on
    // because the [DEBUG] title would be filtered out otherwise.
    log_block("[DEBUG] Writing config to /x\n.tex2:", "line 1\r\nline\r2\n");
    EXPECT_THAT(captured.lines(),
                ElementsAre("[DEBUG] Writing config to /x\\n.tex2:\nline 1\nline\\r2"));
}

// Counts how often it was formatted into a line.
struct Formatted {
    // A pointer, so copies made on the way to the stream still count in the test's own variable.
    int* count;
    friend std::ostream& operator<<(std::ostream& out, const Formatted& value) {
        ++*value.count;
        return out << "value";
    }
};

TEST(LogEntryPointTest, DebugLinesAreFormattedAndWrittenInDebugModeOnly) {
    int formatted = 0;
    {
        test::CapturedLog quiet(false);
        debug("DEBUG SC: ", Formatted{&formatted});  // a marker the filter itself lets through
        EXPECT_THAT(quiet.lines(), IsEmpty());
        // Zero means that debug() decides before it streams its arguments; dropping the finished
        // line later would have counted one.
        EXPECT_EQ(formatted, 0);
    }
    test::CapturedLog verbose(true);
    debug("DEBUG SC: ", Formatted{&formatted});
    EXPECT_THAT(verbose.lines(), ElementsAre("DEBUG SC: value"));
    EXPECT_EQ(formatted, 1);
}

TEST(LogEntryPointTest, ManyThreadsLoggingAtOnceLoseNoLine) {
    test::CapturedLog captured;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 250; ++i) {
                log("[Worker] ", t, "/", i);
            }
        });
    }
    // Destroying a jthread joins it, so all 4 x 250 = 1000 lines are written before they are
    // counted.
    threads.clear();
    EXPECT_EQ(captured.lines().size(), 1000u);
}

}  // namespace
}  // namespace panelora::core
