/*
 * Turns JSON values into ASCII text in several layouts, and cleans non-finite floats out of a
 * value. The public writers differ only in the separators, indentation and size limit they pass
 * on; one loop walks the value and appends to a single string. That loop hands strings, numbers
 * and empty containers to small append helpers and keeps the open containers on its own stack.
 * Floats are rebuilt from their shortest scientific digits, so the notation does not depend on the
 * locale.
 */
#include "core/formats/wire_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "core/formats/utf8.hpp"

namespace panelora::core {

namespace {

// What sets the output forms apart. An indent of zero still puts each member on its own line; a
// negative one alone suppresses line breaks.
struct Layout {
    std::string_view item_separator;
    std::string_view name_separator;
    int indent;  // negative: everything on one line
};

void append_code_unit(std::string& out, std::uint32_t unit) {
    constexpr char HEX[] = "0123456789abcdef";
    const char escape[] = {'\\',
                           'u',
                           HEX[(unit >> 12) & 0xF],
                           HEX[(unit >> 8) & 0xF],
                           HEX[(unit >> 4) & 0xF],
                           HEX[unit & 0xF]};
    out.append(escape, sizeof escape);
}

void append_code_point(std::string& out, std::uint32_t code_point) {
    if (code_point >= 0x10000) {
        const std::uint32_t offset = code_point - 0x10000;
        append_code_unit(out, 0xD800 + (offset >> 10));
        append_code_unit(out, 0xDC00 + (offset & 0x3FF));
    } else {
        append_code_unit(out, code_point);
    }
}

void append_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t index = 0;
    while (index < text.size()) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte >= 0x80) {
            append_code_point(out, core::next_code_point(text, index));
            continue;
        }
        ++index;
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                // DEL needs no escape in JSON but gets one here, like the control characters that
                // have no short form.
                if (byte < 0x20 || byte == 0x7F) {
                    append_code_unit(out, byte);
                } else {
                    out += static_cast<char>(byte);
                }
        }
    }
    out += '"';
}

void append_newline(std::string& out, const Layout& layout, int depth) {
    if (layout.indent >= 0) {
        out += '\n';
        out.append(static_cast<std::size_t>(layout.indent) * static_cast<std::size_t>(depth), ' ');
    }
}

// Writes whatever needs no descent. Containers with members are handled by the caller's stack, so
// an array or object arriving here is empty and its brackets can be written at once.
void append_scalar(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            break;
        case Json::value_t::number_float:
            out += format_float(value.get<double>());
            break;
        case Json::value_t::string:
            append_string(out, value.get_ref<const std::string&>());
            break;
        case Json::value_t::array:  // only empty ones come here
            out += "[]";
            break;
        case Json::value_t::object:
            out += "{}";
            break;
        case Json::value_t::null:
        case Json::value_t::binary:
        case Json::value_t::discarded:
            out += "null";
            break;
    }
}

// Walks the value with a stack of its open containers instead of descending by call, so that no
// value, however deep, can exhaust the thread's stack. Stops once the text is longer than
// `max_bytes`: false then.
bool append_value(std::string& out, const Json& root, const Layout& layout, std::size_t max_bytes) {
    // One container whose closing bracket is still to come, with the position of its next child.
    // Pointer and iterator refer into the value being written, which must not change during the
    // walk.
    struct Open {
        const Json* container;
        Json::const_iterator next;
        bool first = true;
    };
    std::vector<Open> open;
    const Json* current = &root;
    while (current != nullptr) {
        if (current->is_structured() && !current->empty()) {
            out += current->is_array() ? '[' : '{';
            open.push_back({current, current->cbegin()});
        } else {
            append_scalar(out, *current);
        }
        // Checked after each value rather than each character, so the text can overshoot the limit
        // by one value and its separators before the walk stops. Brackets closed after the last
        // value are covered by the check at the end.
        if (out.size() > max_bytes) {
            return false;
        }
        current = nullptr;
        // Looks for the next value to write, closing finished containers on the way up. For
        // [[1],2], after the 1 it closes the inner array, then takes the 2 from the outer one. An
        // empty stack leaves the pointer null, which ends the outer loop.
        while (current == nullptr && !open.empty()) {
            Open& innermost = open.back();
            const int depth = static_cast<int>(open.size());
            if (innermost.next == innermost.container->cend()) {
                // The closing bracket lines up with the line that opened the container, one level
                // less than its members.
                append_newline(out, layout, depth - 1);
                out += innermost.container->is_array() ? ']' : '}';
                open.pop_back();
                continue;
            }
            if (!innermost.first) {
                out += layout.item_separator;
            }
            innermost.first = false;
            append_newline(out, layout, depth);
            if (innermost.container->is_object()) {
                append_string(out, innermost.next.key());
                out += layout.name_separator;
            }
            // The address is that of the element stored in the container, so it stays valid when
            // the iterator moves on. Advancing now means the walk resumes at the following sibling
            // once this child is finished.
            current = &*innermost.next;
            ++innermost.next;
        }
    }
    return out.size() <= max_bytes;
}

// Yields nothing only when the size limit was passed; the unfinished text is then thrown away.
std::optional<std::string> write(const Json& value, const Layout& layout,
                                 std::size_t max_bytes = SIZE_MAX) {
    std::string out;
    out.reserve(256);
    if (!append_value(out, value, layout, max_bytes)) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::string format_float(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02".
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));

    std::string out;
    if (scientific.front() == '-') {
        out += '-';
        scientific.remove_prefix(1);
    }
    const std::size_t e = scientific.find('e');
    // Holds the significant digits without the point: "1.2345e+02" gives "12345" with exponent 2.
    // The branches below only decide where the point goes back in.
    std::string digits;
    for (const char c : scientific.substr(0, e)) {
        if (c != '.') {
            digits += c;
        }
    }
    int exponent = 0;
    std::string_view exponent_text = scientific.substr(e + 1);
    // from_chars accepts a minus sign but not a plus sign, so the plus has to go first.
    if (exponent_text.front() == '+') {
        exponent_text.remove_prefix(1);
    }
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // Very small and very large numbers keep the scientific form: 0.0001 is written out, while
    // 0.00001 becomes "1e-05" and ten to the sixteenth becomes "1e+16". The exponent has at least
    // two digits.
    if (exponent < -4 || exponent >= 16) {
        out += digits.front();
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        char exponent_buffer[16];
        std::snprintf(exponent_buffer, sizeof exponent_buffer, "e%c%02d", exponent < 0 ? '-' : '+',
                      exponent < 0 ? -exponent : exponent);
        out += exponent_buffer;
    } else if (exponent < 0) {
        // For 0.0012 the digits are "12" and the exponent is -3, so two zeros go between the point
        // and the digits.
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent) - 1, '0');
        out += digits;
    } else {
        // The exponent counts the digits after the first one before the point. For 1500 the digits
        // "15" are padded to four and get ".0"; for 123.45 the digits "12345" are cut after the
        // third.
        const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integer_digits) {
            out += digits;
            out.append(integer_digits - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, integer_digits);
            out += '.';
            out.append(digits, integer_digits);
        }
    }
    return out;
}

std::string to_wire_json(const Json& value) {
    // Without a size limit the writer has no way to fail, so the optional holds a text and can be
    // dereferenced.
    return *write(value, {", ", ": ", -1});
}

std::string to_compact_json(const Json& value) {
    return *write(value, {",", ":", -1});
}

std::string to_indented_json(const Json& value, int indent) {
    // A negative indent is raised to zero, since the layout would otherwise read it as a request
    // for a single line.
    return *write(value, {",", ": ", indent < 0 ? 0 : indent});
}

std::optional<std::string> to_indented_json(const Json& value, int indent, std::size_t max_bytes) {
    return write(value, {",", ": ", indent < 0 ? 0 : indent}, max_bytes);
}

Json remove_nans(const Json& value) {
    // Scrubbed in place in a copy, container by container: rebuilding objects member by member
    // would search each new object for every name it takes.
    Json copy = value;
    // These pointers lead into the copy. They stay valid because only floats are overwritten and
    // no container gains or loses an element. The list also replaces recursion, so depth costs
    // heap rather than stack.
    std::vector<Json*> pending{&copy};
    while (!pending.empty()) {
        Json* current = pending.back();
        pending.pop_back();
        if (current->is_number_float() && !std::isfinite(current->get<double>())) {
            *current = 0.0;
        } else if (current->is_structured()) {
            for (Json& element : *current) {
                pending.push_back(&element);
            }
        }
    }
    return copy;
}

}  // namespace panelora::core
