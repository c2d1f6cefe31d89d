#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace panelora::core {

// White space as the C locale knows it: blank, tab, line end, carriage return, form feed, vertical
// tab.
std::string_view trim(std::string_view text);
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
bool contains(std::string_view text, std::string_view part);
// The blank-separated words of `text`, as views into it.
std::vector<std::string_view> words(std::string_view text);
// The lines of `text`, split at "\n", "\r\n" and "\r"; a line end at the very end starts no
// further (empty) line, so "a\n" is one line and "a\n\n" two.
std::vector<std::string_view> split_lines(std::string_view text);
// True for a non-empty text of ASCII digits only.
bool all_digits(std::string_view text);
// `text` cut to at most `max_bytes` (never inside a UTF-8 sequence) with "..." appended when it was
// longer: for quoting outside input in a log line without copying megabytes into it.
std::string clipped(std::string_view text, std::size_t max_bytes);
// `text` with every control character (C0 and DEL) written as an escape: \n, \r, \t, else \xHH.
// A log line quotes what clients, the plugin and remote servers send; a raw line end there would
// let them forge whole lines. With `keep_line_ends`, "\n" (and "\r\n" as "\n") stays as it is.
std::string escape_controls(std::string_view text, bool keep_line_ends = false);

}  // namespace panelora::core
