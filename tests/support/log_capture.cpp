/*
 * Logged lines wait in a queue; each query first moves them into a history that is kept for the
 * capture's whole life, so a line read once can still be found later.
 */
#include "support/log_capture.hpp"

#include <filesystem>

namespace panelora::test {

CapturedLog::CapturedLog(bool debug_mode)
    : _debug_mode(debug_mode),
      _logger(core::LogCaptureOptions{&_debug_mode, _log_dir.path(), nullptr, &_queue}),
      _installation(_logger) {}

const std::vector<std::string>& CapturedLog::lines() {
    while (auto line = _queue.try_pop()) {
        _lines.push_back(std::move(*line));
    }
    return _lines;
}

bool CapturedLog::contains(std::string_view fragment) {
    for (const std::string& line : lines()) {
        if (line.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace panelora::test
