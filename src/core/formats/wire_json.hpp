#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/formats/json.hpp"

namespace panelora::core {

// The only writer of JSON text in the server. Every form escapes non-ASCII characters as \uXXXX
// (surrogate pairs above U+FFFF), writes floats in the shortest form that reads back to the same
// double and always with a fraction or an exponent (1.0, 1e-05, 1e+16), and integers without
// one, because clients tell the number kinds apart. The writers keep their own stack of open
// containers, so a value of any depth is written without exhausting the thread's stack.

// Messages to clients: members in insertion order, ", " between members, ": " after names.
std::string to_wire_json(const Json& value);

// Stored documents that are read by other programs too: no blanks at all.
std::string to_compact_json(const Json& value);

// Files meant to be read by people: one member per line, indented by `indent` blanks.
std::string to_indented_json(const Json& value, int indent);
// The same, or nullopt as soon as the text grows past `max_bytes`: indentation grows with the
// depth of every line, so a small deep value can make a file many times its size.
std::optional<std::string> to_indented_json(const Json& value, int indent, std::size_t max_bytes);

// A float as Python's repr writes it ("1.0", "0.30000001192092896", "1e-05", "1e+16"). Non-finite
// values come out as NaN / Infinity, which is not JSON: scrub outgoing data with remove_nans.
std::string format_float(double value);

// A copy of `value` with every NaN or infinite float replaced by 0.0; all else unchanged.
Json remove_nans(const Json& value);

}  // namespace panelora::core
