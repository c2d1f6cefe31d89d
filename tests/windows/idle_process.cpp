// A program that only waits to be ended: the tests start it under other names (X-Plane.exe,
// FlightSimulator.exe) so that the process probes have something to find. With
// "--window-class NAME" it also opens a hidden top-level window of that class, as the simulator
// does (X-Plane's is "X-System", MSFS's "AceApp"), which is what the window probes look for.
#include <windows.h>

#include <cwchar>

namespace {

// Ends by itself at the latest after this long, so that a test that dies leaves nothing behind
// for long.
constexpr UINT LIFETIME_MS = 10 * 60 * 1000;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, w, l);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    const wchar_t* window_class = nullptr;
    for (int i = 1; argv != nullptr && i + 1 < argc; ++i) {
        if (std::wcscmp(argv[i], L"--window-class") == 0) {
            window_class = argv[i + 1];
        }
    }
    if (window_class != nullptr) {
        WNDCLASSW description{};
        description.lpfnWndProc = window_procedure;
        description.hInstance = ::GetModuleHandleW(nullptr);
        description.lpszClassName = window_class;
        if (::RegisterClassW(&description) == 0 ||
            ::CreateWindowExW(0, window_class, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                              nullptr, description.hInstance, nullptr) == nullptr) {
            return 1;
        }
    }
    ::SetTimer(nullptr, 0, LIFETIME_MS, nullptr);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER) {
            break;
        }
        ::DispatchMessageW(&message);
    }
    return 0;
}
