/*
 * Small text helpers that work byte by byte on ASCII rules, without consulting the locale.
 * Trimming, word splitting and line splitting return views into the caller's text, so that text
 * must outlive the results. Case changes, clipping and escaping build new strings instead.
 * Trimming and word splitting share one set of blanks, so they agree on where a word ends.
 */
#include "core/formats/text.hpp"

#include <algorithm>

namespace panelora::core {

namespace {
constexpr std::string_view WHITE_SPACE = " \t\n\r\f\v";
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(WHITE_SPACE);
    return text.substr(first, last - first + 1);
}

std::string to_lower(std::string_view text) {
    std::string lowered(text);
    // Taking the byte as unsigned and changing letters of the ASCII range alone leaves the bytes
    // of multi-byte UTF-8 characters as they are.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return lowered;
}

std::string to_upper(std::string_view text) {
    std::string raised(text);
    std::transform(raised.begin(), raised.end(), raised.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    return raised;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> found;
    // Trimming at the top of each round drops the blanks left before the next word, so runs of
    // blanks yield no empty words and a blank text yields an empty list.
    while (!(text = trim(text)).empty()) {
        const auto end = text.find_first_of(WHITE_SPACE);
        found.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
    }
    return found;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // A "\r\n" pair is stepped over as one line end: in "a\r\nb", end is 1 and start becomes
        // 3. Stepping by one would add an empty line between the two.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string clipped(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return std::string(text);
    }
    // The text is longer than max_bytes here, so text[end] exists. The three dots come on top of
    // the limit: the result may have max_bytes + 3 bytes.
    std::size_t end = max_bytes;
    // Back off continuation bytes so the cut falls between two characters.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(text.substr(0, end)) + "...";
}

std::string escape_controls(std::string_view text, bool keep_line_ends) {
    constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != 0x7F) {
            out += static_cast<char>(byte);
        } else if (keep_line_ends &&
                   (byte == '\n' || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))) {
            out += '\n';
            // The '\n' of a "\r\n" pair has been written already, so it is skipped here. A lone
            // '\r' fails the condition above and is escaped even when line ends are kept.
            i += byte == '\r' ? 1 : 0;
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
        }
    }
    return out;
}

}  // namespace panelora::core
