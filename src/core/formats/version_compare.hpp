#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace panelora::core {

// One comparable piece of a version text: a run of digits (kept as its decimal form without
// leading zeros, so that arbitrarily long numbers compare correctly) or a run of letters.
struct VersionNumber {
    std::string digits;
    bool operator==(const VersionNumber&) const = default;
};
using VersionPart = std::variant<VersionNumber, std::string>;

// "v2.9_1rc" -> [2, 9, 1, "rc"]: leading v/V and blanks go, "_" counts as ".", pieces lose their
// leading "#", and each piece yields its digit runs and letter runs in order.
std::vector<VersionPart> split_version(std::string_view version);

// True when `remote_ver` is newer than `local_ver`. A date-style local version ("2025.", "2026.")
// counts as older than any version of another style; otherwise the parts are compared in order
// and, when all shared positions are equal, the longer list is the newer.
bool is_new_version_available(std::string_view local_ver, std::string_view remote_ver);

}  // namespace panelora::core
