// Starts as the server does: takes the single-instance lock named on its command line and leaves
// silently with status 0 when another process holds it; otherwise says so and ends with 3.
#include <cstdio>

#include "core/platform/single_instance.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const panelora::core::SingleInstanceGuard guard(0, argv[1]);
    if (!guard.acquired()) {
        return 0;
    }
    std::puts("acquired");
    return 3;
}
