#pragma once

#include <string>
#include <string_view>

namespace panelora::core {

// White space as the C locale knows it: blank, tab, line end, carriage return, form feed, vertical tab.
std::string_view trim(std::string_view text);
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
bool contains(std::string_view text, std::string_view part);

}  // namespace panelora::core
