#pragma once

#include <cstdlib>
#include <string>

namespace panelora::test {

// Sets or removes a variable of this process's environment (the one std::getenv reads).
inline void set_environment(const std::string& name, const std::string& value) {
#if defined(_WIN32)
    ::_putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unset_environment(const std::string& name) {
#if defined(_WIN32)
    ::_putenv_s(name.c_str(), "");  // an empty value removes the variable
#else
    ::unsetenv(name.c_str());
#endif
}

}  // namespace panelora::test
