#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "core/formats/json.hpp"
#include "core/formats/rounding.hpp"
#include "core/formats/text.hpp"
#include "core/formats/wire_json.hpp"

namespace panelora::service {

// A member of a client's command message; null when missing or JSON null (both mean "not given").
inline const Json* member(const Json& message, const char* name) {
    const auto found = message.find(name);
    return found == message.end() || found->is_null() ? nullptr : &*found;
}

// A JSON number truncated toward zero to a whole number; nullopt for a value that is no number
// or lies beyond what a long long holds (1e300, 2^64 - 1), which a client may well send.
inline std::optional<long long> truncated_whole(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
            return std::nullopt;
        }
        return static_cast<long long>(number);
    }
    if (value.is_number_integer()) {
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        return core::truncated_whole(value.get<double>());
    }
    return std::nullopt;
}

// A number as a client may send it: a JSON number, a boolean, or a text holding a number.
inline double to_number(const Json& value) {
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? 1.0 : 0.0;
    }
    if (value.is_string()) {
        const std::string_view text = core::trim(value.get_ref<const std::string&>());
        double number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (!text.empty() && error == std::errc{} && end == text.data() + text.size()) {
            return number;
        }
    }
    throw std::invalid_argument("could not convert to a number: " + core::to_wire_json(value));
}

}  // namespace panelora::service
