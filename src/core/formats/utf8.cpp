/*
 * Decodes UTF-8 one sequence at a time, and builds the validity check and the filter on that
 * decoder. Both walk the text by the index the decoder advances, and tell an error from a written
 * U+FFFD by the bytes consumed: one for an error, three for the real character.
 */
#include "core/formats/utf8.hpp"

namespace panelora::core {

// The index must be below text.size() on entry, as the first byte is read unchecked. Each call
// moves it forward by at least one, so loops over it end.
std::uint32_t next_code_point(std::string_view text, std::size_t& index) {
    const auto lead = static_cast<unsigned char>(text[index]);
    if (lead < 0x80) {
        ++index;
        return lead;
    }
    std::size_t length = 0;
    std::uint32_t code_point = 0;
    std::uint32_t minimum = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code_point = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code_point = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code_point = lead & 0x07, minimum = 0x10000;
    } else {
        ++index;
        return REPLACEMENT_CHARACTER;
    }
    if (index + length > text.size()) {
        ++index;
        return REPLACEMENT_CHARACTER;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto continuation = static_cast<unsigned char>(text[index + i]);
        if ((continuation & 0xC0) != 0x80) {
            ++index;
            return REPLACEMENT_CHARACTER;
        }
        code_point = (code_point << 6) | (continuation & 0x3F);
    }
    // Overlong forms pass the bit checks above and are caught by the minimum: E0 80 80 decodes to
    // 0, below 0x800. Surrogate halves and values above 0x10FFFF are refused as well.
    if (code_point < minimum || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        ++index;
        return REPLACEMENT_CHARACTER;
    }
    index += length;
    return code_point;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        const std::size_t start = index;
        if (next_code_point(text, index) == REPLACEMENT_CHARACTER && index - start != 3) {
            return false;
        }
    }
    return true;
}

std::string drop_invalid_utf8(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        const std::size_t start = index;
        const std::uint32_t code_point = next_code_point(text, index);
        const bool genuine_replacement = index - start == 3;  // U+FFFD itself, written in the text
        if (code_point != REPLACEMENT_CHARACTER || genuine_replacement) {
            kept.append(text.substr(start, index - start));
        }
    }
    return kept;
}

}  // namespace panelora::core
