// Starts as the server does: takes the single-instance lock named on its command line and leaves
// with status 0 when another process holds it, after asking that process to show its window when
// a show event is named too (printing "shown" or "not shown"); otherwise says "acquired" and ends
// with 3.
#include <cstdio>

#include "core/platform/single_instance.hpp"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        return 2;
    }
    const panelora::core::SingleInstanceGuard guard(
        0, argv[1], argc == 3 ? argv[2] : panelora::core::SINGLE_INSTANCE_SHOW_EVENT);
    if (!guard.acquired()) {
        if (argc == 3) {
            std::puts(guard.ask_first_copy_to_show() ? "shown" : "not shown");
        }
        return 0;
    }
    std::puts("acquired");
    return 3;
}
