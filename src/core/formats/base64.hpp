#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace panelora::core {

// Standard Base64 with padding and without line breaks.
std::string base64_encode(std::string_view bytes);

// The bytes of a Base64 text. Characters outside the alphabet (line breaks, blanks) are skipped;
// what is left must be whole groups of four, padded with at most two "=" at the very end.
// Nothing on any other input.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace panelora::core
