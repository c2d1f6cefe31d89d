#include "core/platform/smbios.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace panelora::core {

namespace {

constexpr std::size_t RAW_HEADER_SIZE = 8;  // calling method, major, minor, revision, length
constexpr std::uint8_t SYSTEM_INFORMATION = 1;
constexpr std::uint8_t END_OF_TABLE = 127;
constexpr std::size_t UUID_OFFSET = 8;
constexpr std::size_t UUID_SIZE = 16;

}  // namespace

std::optional<std::string> product_uuid_from_smbios(std::span<const std::uint8_t> raw) {
    if (raw.size() < RAW_HEADER_SIZE) {
        return std::nullopt;
    }
    const int major = raw[1];
    const int minor = raw[2];
    const std::size_t length = static_cast<std::size_t>(raw[4]) | (std::size_t{raw[5]} << 8) |
                               (std::size_t{raw[6]} << 16) | (std::size_t{raw[7]} << 24);
    const auto table = raw.subspan(RAW_HEADER_SIZE, std::min(length, raw.size() - RAW_HEADER_SIZE));

    std::size_t at = 0;
    while (at + 4 <= table.size()) {
        const std::uint8_t type = table[at];
        const std::size_t formatted = table[at + 1];
        if (formatted < 4 || at + formatted > table.size()) {
            return std::nullopt;
        }
        if (type == SYSTEM_INFORMATION) {
            if (formatted < UUID_OFFSET + UUID_SIZE) {
                return std::nullopt;
            }
            std::array<std::uint8_t, UUID_SIZE> bytes{};
            std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(at + UUID_OFFSET), UUID_SIZE,
                        bytes.begin());
            const auto all = [&](std::uint8_t value) {
                return std::all_of(bytes.begin(), bytes.end(),
                                   [value](std::uint8_t byte) { return byte == value; });
            };
            if (all(0x00) || all(0xFF)) {
                return std::nullopt;
            }
            if (major > 2 || (major == 2 && minor >= 6)) {
                std::reverse(bytes.begin(), bytes.begin() + 4);
                std::reverse(bytes.begin() + 4, bytes.begin() + 6);
                std::reverse(bytes.begin() + 6, bytes.begin() + 8);
            }
            std::string text;
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                if (i == 4 || i == 6 || i == 8 || i == 10) {
                    text += '-';
                }
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
                text += digits;
            }
            return text;
        }
        if (type == END_OF_TABLE) {
            return std::nullopt;
        }
        // The structure's strings follow its formatted part and end with two NUL bytes.
        std::size_t next = at + formatted;
        while (next + 1 < table.size() && !(table[next] == 0 && table[next + 1] == 0)) {
            ++next;
        }
        at = next + 2;
    }
    return std::nullopt;
}

}  // namespace panelora::core
