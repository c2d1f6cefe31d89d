#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace panelora::core {

inline constexpr std::uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Decodes the UTF-8 sequence at text[index] and moves `index` past it. A malformed, overlong or
// truncated sequence yields REPLACEMENT_CHARACTER and consumes one byte.
std::uint32_t next_code_point(std::string_view text, std::size_t& index);

// Whether `text` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view text);

// `text` with every byte that is not part of a valid UTF-8 sequence left out.
std::string drop_invalid_utf8(std::string_view text);

}  // namespace panelora::core
