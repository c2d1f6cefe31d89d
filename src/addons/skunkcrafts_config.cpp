/*
 * Reads and rewrites "key|value" configuration files whose encoding is not known beforehand.
 * Reading decodes the bytes in several ways and keeps the first reading that gives the parser a
 * key, so the parser itself sees UTF-8 only. Rewriting takes another path: it guesses the encoding
 * from the raw bytes and edits the file in its own code units, never through a decoded copy, so
 * content that decodes badly still survives. Both paths share the byte-order guess, and nothing is
 * kept between calls.
 */
#include "addons/skunkcrafts_config.hpp"

#include <cstdint>
#include <stdexcept>

#include "core/formats/text.hpp"
#include "core/formats/utf8.hpp"
#include "core/platform/files.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::addons {

namespace fs = std::filesystem;

namespace {

// UTF-8 and Latin-1 need not be told apart here: the edit only looks for and inserts ASCII, which
// has the same bytes in both.
enum class Encoding { eight_bit, utf16_le, utf16_be };

// Expects a code point up to 0x10FFFF that is no surrogate, and does not check it: decode_utf16
// filters surrogates out and decode_latin1 stays below 0x100. For example 0xE9 becomes C3 A9.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// substr clips at the end, so input shorter than the prefix compares unequal instead of reading
// past it.
bool starts_with_bytes(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

const std::string_view UTF8_BOM = "\xEF\xBB\xBF";
const std::string_view UTF16_LE_BOM = "\xFF\xFE";
const std::string_view UTF16_BE_BOM = "\xFE\xFF";

// UTF-16 without a byte-order mark: the side on which the zero bytes of ASCII text fall.
Encoding guess_encoding(std::string_view bytes) {
    // A mark outranks the count below: UTF-16 text with few ASCII characters may hold hardly any
    // zero bytes.
    if (starts_with_bytes(bytes, UTF16_LE_BOM)) {
        return Encoding::utf16_le;
    }
    if (starts_with_bytes(bytes, UTF16_BE_BOM)) {
        return Encoding::utf16_be;
    }
    // An ASCII "a" is 61 00 in little-endian, its zero at an odd index, and 00 61 in big-endian,
    // its zero at an even one.
    std::size_t even_zeros = 0;
    std::size_t odd_zeros = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            (i % 2 == 0 ? even_zeros : odd_zeros)++;
        }
    }
    // Only a clear majority counts: with the zeros spread over both sides, an edit could tip the
    // guess and the next rewrite would use the other byte order. Such a file is no text either
    // (see set_cfg_disabled).
    if (odd_zeros > 2 * even_zeros) {
        return Encoding::utf16_le;
    }
    if (even_zeros > 2 * odd_zeros) {
        return Encoding::utf16_be;
    }
    // Also the result without any zero byte, as 0 > 0 fails in both tests above.
    return Encoding::eight_bit;
}

std::u16string utf16_units(std::string_view bytes, bool little_endian) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // An odd last byte is dropped. That is tolerable for reading; set_cfg_disabled refuses such a
    // file first, since writing it back would lose the byte.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        units +=
            static_cast<char16_t>(little_endian ? first | (second << 8) : (first << 8) | second);
    }
    return units;
}

// The exact inverse of utf16_units for an even number of bytes. Units are not interpreted, so even
// unpaired surrogates come back unchanged.
std::string utf16_bytes(std::u16string_view units, bool little_endian) {
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        const auto low = static_cast<char>(unit & 0xFF);
        const auto high = static_cast<char>(unit >> 8);
        bytes += little_endian ? low : high;
        bytes += little_endian ? high : low;
    }
    return bytes;
}

// UTF-16 to UTF-8, dropping a leading byte-order mark and unpaired surrogates.
std::string decode_utf16(std::string_view bytes) {
    const Encoding encoding = guess_encoding(bytes);
    // Bytes that gave no clear guess are tried as little-endian.
    const bool little = encoding != Encoding::utf16_be;
    if (starts_with_bytes(bytes, little ? UTF16_LE_BOM : UTF16_BE_BOM)) {
        bytes.remove_prefix(2);
    }
    const std::u16string units = utf16_units(bytes, little);
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of i skips the second half, which is used up here.
            append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            append_utf8(text, unit);
        }
    }
    return text;
}

std::string decode_latin1(std::string_view bytes) {
    std::string text;
    for (const char byte : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed; 0xE9
        // has to stay 0xE9, its own code point in Latin-1.
        append_utf8(text, static_cast<unsigned char>(byte));
    }
    return text;
}

std::size_t character_count(std::string_view utf8) {
    std::size_t count = 0;
    for (const char byte : utf8) {
        // Continuation bytes have the form 10xxxxxx; counting the others counts each character
        // once, at its first byte.
        count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }
    return count;
}

// A reading is no reading when it is empty or clearly not this format. Zero characters never
// occur in a text configuration: they mean UTF-16 read as single bytes.
bool usable_reading(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos) {
        return false;
    }
    // A short text passes without a bar too, but it yields no key, so parse_cfg still goes on to
    // the next reading.
    return text.find('|') != std::string_view::npos || character_count(text) <= 10;
}

template <typename Char>
bool is_blank(Char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Rewrites the "disabled|" lines of `text`, in whatever code units it is held.
template <typename Char>
std::basic_string<Char> with_disabled_line(const std::basic_string<Char>& text, bool disabled) {
    using String = std::basic_string<Char>;
    // Copies unit by unit, which is right for ASCII only.
    const auto widen = [](std::string_view ascii) { return String(ascii.begin(), ascii.end()); };
    const String marker = widen("disabled|");
    const String wanted = widen(disabled ? "disabled|true" : "disabled|false");
    const String crlf = widen("\r\n");
    // Matters only for a line added at the end: one CRLF anywhere in the text makes that line end
    // in CRLF as well.
    const String line_end = text.find(crlf) != String::npos ? crlf : widen("\n");

    String out;
    bool replaced = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(Char('\n'), start);
        // The line feed stays part of the line, so unmatched lines are copied with their own
        // ending.
        end = end == String::npos ? text.size() : end + 1;
        const String line = text.substr(start, end - start);
        std::size_t content_end = line.size();
        while (content_end > 0 &&
               (line[content_end - 1] == Char('\n') || line[content_end - 1] == Char('\r'))) {
            --content_end;
        }
        std::size_t first = 0;
        while (first < content_end && is_blank(line[first])) {
            ++first;
        }
        // The match is exact, so "Disabled|" or "disabled |" is copied as it stands. first never
        // passes the end of the line, which compare would answer with an exception.
        if (line.compare(first, marker.size(), marker) == 0 &&
            first + marker.size() <= content_end) {
            // Leading blanks and the old value go, the line's own ending stays: "
            // disabled|true\r\n" becomes "disabled|false\r\n".
            out += wanted + line.substr(content_end);
            replaced = true;
        } else {
            out += line;
        }
        start = end;
    }
    if (!replaced) {
        // Without this, the new line would be glued to a last line that has no ending. An empty
        // text simply becomes the new line.
        if (!out.empty() && out.back() != Char('\n') && out.back() != Char('\r')) {
            out += line_end;
        }
        out += wanted + line_end;
    }
    return out;
}

}  // namespace

SkunkConfig parse_cfg_text(std::string_view text) {
    SkunkConfig config;
    for (const std::string_view raw : core::split_lines(text)) {
        const std::string_view line = core::trim(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto bar = line.find('|');
        if (bar == std::string_view::npos) {
            continue;
        }
        // "Module | a|b" is stored as "module" with the value "a|b". A line such as "|x" is kept
        // under an empty key and so counts as an entry.
        config[core::to_lower(core::trim(line.substr(0, bar)))] =
            std::string(core::trim(line.substr(bar + 1)));
    }
    return config;
}

// Compares exactly, so the key has to be given in lower case. The value is a copy and may outlive
// the table.
std::optional<std::string> cfg_value(const SkunkConfig& config, const std::string& key) {
    const auto found = config.find(key);
    return found == config.end() ? std::nullopt : std::optional(found->second);
}

std::optional<SkunkConfig> parse_cfg(const fs::path& path) {
    std::error_code error;
    // A path whose status cannot be determined counts as absent too, because the error is dropped.
    if (!fs::exists(path, error)) {
        return std::nullopt;
    }
    std::string bytes;
    try {
        bytes = core::read_file(path);
    } catch (const std::exception&) {
        return SkunkConfig{};
    }
    std::string_view utf8 = bytes;
    if (starts_with_bytes(utf8, UTF8_BOM)) {
        utf8.remove_prefix(UTF8_BOM.size());
    }
    // The order matters: Latin-1 gives every byte a meaning and would accept nearly anything, so
    // it comes last. UTF-16 bytes read as UTF-8 keep their zeros, which usable_reading rejects.
    for (const std::string& text :
         {core::drop_invalid_utf8(utf8), decode_utf16(bytes), decode_latin1(bytes)}) {
        if (!usable_reading(text)) {
            continue;
        }
        SkunkConfig config = parse_cfg_text(text);
        if (!config.empty()) {
            return config;
        }
    }
    return SkunkConfig{};
}

bool set_cfg_disabled(const fs::path& path, bool disabled) {
    try {
        const std::string bytes = core::read_file(path);
        const Encoding encoding = guess_encoding(bytes);
        std::string rewritten;
        if (encoding == Encoding::eight_bit) {
            // Zero bytes never occur in a text configuration, and an edit would move them between
            // the sides the UTF-16 guess counts: the file is left as it is.
            if (bytes.find('\0') != std::string::npos) {
                throw std::runtime_error("neither a text nor a UTF-16 file");
            }
            rewritten = with_disabled_line(bytes, disabled);
        } else {
            const bool little = encoding == Encoding::utf16_le;
            const std::string_view bom = little ? UTF16_LE_BOM : UTF16_BE_BOM;
            const bool has_bom = starts_with_bytes(bytes, bom);
            // The mark is cut off so that a marker on the first line can match, and is put back in
            // front of the result.
            const std::string_view body = std::string_view(bytes).substr(has_bom ? 2 : 0);
            if (body.size() % 2 != 0) {
                throw std::runtime_error("not a whole UTF-16 text");
            }
            rewritten =
                std::string(has_bom ? bom : std::string_view{}) +
                utf16_bytes(with_disabled_line(utf16_units(body, little), disabled), little);
        }
        // The new content is complete in memory by now; a failure in any earlier step leaves the
        // file untouched.
        core::replace_file(path, rewritten);
        return true;
    } catch (const std::exception& error) {
        core::log("Error setting disabled state in ", path.string(), ": ", error.what());
        return false;
    }
}

}  // namespace panelora::addons
