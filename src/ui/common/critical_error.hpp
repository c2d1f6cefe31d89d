#pragma once

#include <string>

namespace panelora::ui {

inline constexpr const char* CRITICAL_ERROR_TITLE = "Panelora Server Error";

// "Critical Error:\n{what}": the text of a failure that ends the program's start.
std::string critical_error_text(const std::string& what);

// While it lives, a fatal message of the window toolkit (it cannot start: no platform plugin, no
// display) ends the program as a critical error does, instead of the toolkit's abort: the text on
// standard error and, on Windows, in the system's error box (the toolkit that would draw its own
// box is what failed), then status 1.
class ToolkitStartGuard {
  public:
    ToolkitStartGuard();
    ~ToolkitStartGuard();
    ToolkitStartGuard(const ToolkitStartGuard&) = delete;
    ToolkitStartGuard& operator=(const ToolkitStartGuard&) = delete;
};

// Shows `text` in the error box "Panelora Server Error" and waits until it is closed. Needs a
// display; makes the application object when none exists. Never throws.
void show_critical_error(const std::string& text);

}  // namespace panelora::ui
