#include "support/wine.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <iostream>

namespace panelora::test {

bool under_wine() {
#if defined(_WIN32)
    // Wine's ntdll exports its version; Windows' has no such function.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

void skip_case(std::string_view name, std::string_view reason) {
    // GoogleTest's own skip ends the whole test; this leaves out one case and says so in the
    // same words.
    std::cout << "[  SKIPPED ] case \"" << name << "\": " << reason << std::endl;
}

}  // namespace panelora::test
