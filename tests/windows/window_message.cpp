// Asks a Windows program to end, or answers its message box, as Windows and a user would: the
// end-to-end tests drive the Windows program through it under Wine.
//
//   window_message close CLASS         posts WM_CLOSE to the top-level window of class CLASS
//   window_message close-titled TITLE  posts WM_CLOSE to the top-level window titled TITLE, as
//                                      its title bar's close button does
//   window_message end-session CLASS   sends it WM_QUERYENDSESSION, then WM_ENDSESSION, as a
//                                      log-off does, and waits until both are answered
//   window_message dismiss TITLE       prints the text of the message box titled TITLE, then
//                                      presses its OK button
//
// Each waits up to 30 s for the window. Status 0 when done, 1 when no such window came, 2 for a
// wrong command line.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD WAIT_MS = 30000;
constexpr DWORD POLL_MS = 50;
// How long a program may take to answer the end of the session: longer than its clean end.
constexpr UINT END_SESSION_TIMEOUT_MS = 20000;

HWND wait_for_window(const wchar_t* window_class, const wchar_t* title) {
    for (DWORD waited = 0; waited < WAIT_MS; waited += POLL_MS) {
        if (const HWND window = ::FindWindowW(window_class, title)) {
            return window;
        }
        ::Sleep(POLL_MS);
    }
    return nullptr;
}

BOOL CALLBACK collect_text(HWND child, LPARAM text) {
    wchar_t class_name[32] = {};
    ::GetClassNameW(child, class_name, 32);
    if (_wcsicmp(class_name, L"Static") == 0) {
        wchar_t piece[4096] = {};
        if (::GetWindowTextW(child, piece, 4096) > 0) {
            *reinterpret_cast<std::wstring*>(text) += piece;
        }
    }
    return TRUE;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 3) {
        std::fputs("usage: window_message close|end-session CLASS | close-titled|dismiss TITLE\n",
                   stderr);
        return 2;
    }
    const std::wstring command = argv[1];
    if (command == L"close") {
        const HWND window = wait_for_window(argv[2], nullptr);
        return window != nullptr && ::PostMessageW(window, WM_CLOSE, 0, 0) != 0 ? 0 : 1;
    }
    if (command == L"close-titled") {
        const HWND window = wait_for_window(nullptr, argv[2]);
        return window != nullptr && ::PostMessageW(window, WM_CLOSE, 0, 0) != 0 ? 0 : 1;
    }
    if (command == L"end-session") {
        const HWND window = wait_for_window(argv[2], nullptr);
        if (window == nullptr) {
            return 1;
        }
        DWORD_PTR agreed = 0;
        ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL,
                              END_SESSION_TIMEOUT_MS, &agreed);
        DWORD_PTR ignored = 0;
        ::SendMessageTimeoutW(window, WM_ENDSESSION, agreed != 0 ? TRUE : FALSE, ENDSESSION_LOGOFF,
                              SMTO_NORMAL, END_SESSION_TIMEOUT_MS, &ignored);
        return 0;
    }
    if (command == L"dismiss") {
        const HWND box = wait_for_window(L"#32770", argv[2]);
        if (box == nullptr) {
            return 1;
        }
        std::wstring text;
        ::EnumChildWindows(box, collect_text, reinterpret_cast<LPARAM>(&text));
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(size), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), size, nullptr, nullptr);
        std::printf("%s\n", utf8.c_str());
        std::fflush(stdout);
        ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return 0;
    }
    std::fputs("usage: window_message close|end-session CLASS | close-titled|dismiss TITLE\n",
               stderr);
    return 2;
}
