#pragma once

#include <string>

namespace panelora::ui {

// "Critical Error:\n{what}": the text of a failure that ends the program's start.
std::string critical_error_text(const std::string& what);

// Shows `text` in the error box "Panelora Server Error" and waits until it is closed. Needs a
// display; makes the application object when none exists. Never throws.
void show_critical_error(const std::string& text);

}  // namespace panelora::ui
