#pragma once

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace panelora::test {

// The whole text matches the ECMAScript regular expression `pattern`. GoogleTest's own
// MatchesRegex knows only a few operators where the platform has no POSIX regex (Windows).
MATCHER_P(FullyMatches, pattern, "matches the regular expression " + std::string(pattern)) {
    return std::regex_match(std::string(arg), std::regex(pattern));
}

}  // namespace panelora::test
