#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/logger.hpp"
#include "support/temp_dir.hpp"

namespace panelora::test {

// Captures every line logged while it lives, so a test can assert on the log.
class CapturedLog {
  public:
    explicit CapturedLog(bool debug_mode = false);

    // Every line logged so far (drains the queue into the history).
    const std::vector<std::string>& lines();
    bool contains(std::string_view fragment);

  private:
    // Where debug mode writes its log file; removed with the capture, after the file is closed.
    TempDir _log_dir;
    std::atomic<bool> _debug_mode;
    core::LogQueue _queue;
    core::QueueLogger _logger;
    core::LogCaptureInstallation _installation;
    std::vector<std::string> _lines;
};

}  // namespace panelora::test
