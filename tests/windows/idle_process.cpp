// A program that only waits to be ended: the tests start it under other names (X-Plane.exe) so
// that the process probes have something to find.
#include <windows.h>

int main() {
    ::Sleep(60000);
    return 0;
}
