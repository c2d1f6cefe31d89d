#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace panelora::core {

// Hand-over of log lines to the desktop window: any thread pushes, the UI thread alone pops.
class LogQueue {
  public:
    void push(std::string line);
    std::optional<std::string> try_pop();
    // Every waiting line, oldest first, taken under one lock.
    std::deque<std::string> take_all();
    bool empty() const;

  private:
    mutable std::mutex _mutex;
    std::deque<std::string> _lines;
};

struct LogCaptureOptions {
    // Debug mode, read afresh on every write; null counts as off.
    const std::atomic<bool>* debug_mode = nullptr;
    // Folder of the debug-mode log file ("logs" under the working directory in production).
    std::filesystem::path log_directory = "logs";
    // Headless mode: every accepted line is also printed here.
    std::ostream* echo = nullptr;
    // Filled only while a window drains it; null in headless mode so nothing piles up.
    LogQueue* queue = nullptr;
};

// Filters debug chatter, hands accepted lines to the window's queue and, in debug mode, appends
// them with a time stamp to a log file. Safe to call from any thread; file lines and echoed lines
// never interleave. Never throws to the caller.
class QueueLogger {
  public:
    explicit QueueLogger(LogCaptureOptions options);
    ~QueueLogger();
    QueueLogger(const QueueLogger&) = delete;
    QueueLogger& operator=(const QueueLogger&) = delete;

    void write(std::string_view msg);
    void flush();

    bool debug_mode() const;
    // The log file's path once debug output has begun.
    std::optional<std::filesystem::path> log_path() const;

  private:
    bool _ensure_file();  // caller holds _mutex

    LogCaptureOptions _options;
    mutable std::mutex _mutex;
    std::ofstream _file_handle;
    std::optional<std::filesystem::path> _log_path;
};

// True for the lines that are dropped unless debug mode is on.
bool is_debug_chatter(std::string_view msg);

// The one logging entry point of every module. Lines go to the installed capture, or to
// standard output before one is installed. A line stays one line whatever it quotes: its control
// characters (line ends among them) are escaped, and a line end at its very end is dropped.
void log_line(std::string_view message);

// A line followed by a block of text shown as its own lines (a file's content in debug output):
// the block keeps its line ends, everything else is escaped as above.
void log_block(std::string_view line, std::string_view block);

// Whether debug mode is on for the installed capture (off when none is installed).
bool debug_logging_enabled();

// Concatenates its arguments as a stream would and logs the result as one line.
template <typename... Parts>
void log(const Parts&... parts) {
    std::ostringstream line;
    (line << ... << parts);
    log_line(line.str());
}

// A line for debug mode only: with debug mode off its arguments are not even formatted. The text
// carries its own marker ("[DEBUG] ", "DEBUG: ", a component tag), as each line always has.
template <typename... Parts>
void debug(const Parts&... parts) {
    if (debug_logging_enabled()) {
        log(parts...);
    }
}

// Installs a capture as the process-wide log sink for its lifetime. The capture must outlive
// every thread that may still log; installations nest (the previous sink comes back).
class LogCaptureInstallation {
  public:
    explicit LogCaptureInstallation(QueueLogger& logger);
    ~LogCaptureInstallation();
    LogCaptureInstallation(const LogCaptureInstallation&) = delete;
    LogCaptureInstallation& operator=(const LogCaptureInstallation&) = delete;

  private:
    QueueLogger* _previous;
};

}  // namespace panelora::core
