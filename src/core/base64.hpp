#pragma once

#include <string>
#include <string_view>

namespace panelora::core {

// Standard Base64 with padding and without line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace panelora::core
