#pragma once

#include <string_view>

namespace panelora::test {

// Whether the tests run under Wine rather than on Windows itself (always false elsewhere): a
// few answers of the system differ there, and the tests that need Windows' own answer skip
// with the reason.
bool under_wine();

// Leaves one case of a table out of this run, saying which and why in the test's output.
void skip_case(std::string_view name, std::string_view reason);

}  // namespace panelora::test
