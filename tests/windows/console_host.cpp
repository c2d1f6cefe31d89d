// Runs a program in a console, as a command prompt does, and passes Ctrl+C or Ctrl+Break to that
// console when its own standard input says so: how the end-to-end tests press Ctrl+C in the
// Windows program's console under Wine.
//
//   console_host PROGRAM [ARGUMENTS...]
//
// The program gets this helper's standard handles (so its output still reaches the test) and
// its console (a window program attaches to it). A line "ctrl-c" or "ctrl-break" on standard
// input sends that event to every program of the console but this helper (Wine passes on
// Ctrl+C, not Ctrl+Break). Ends with the program's status, and the program ends with the helper;
// 2 for a wrong command line, 3 when the program cannot be started.
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::wstring quoted(const std::wstring& argument) {
    return L"\"" + argument + L"\"";
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2) {
        std::fputs("usage: console_host PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    std::wstring command_line = quoted(argv[1]);
    for (int i = 2; i < argc; ++i) {
        command_line += L" " + quoted(argv[i]);
    }
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    // A console of its own, whatever the helper was given (Wine gives a program started from
    // Linux a console of its own kind, which takes no control events).
    ::FreeConsole();
    if (::AllocConsole() == 0) {
        std::fprintf(stderr, "console_host: no console (error %lu)\n", ::GetLastError());
        return 3;
    }
    for (const HANDLE handle : {output, error}) {
        ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output;
    startup.hStdError = error;
    // The program goes when this helper goes, however that ends (a test that gives up kills it).
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                         nullptr, nullptr, &startup, &process) == 0) {
        std::fprintf(stderr, "console_host: cannot start the program (error %lu)\n",
                     ::GetLastError());
        return 3;
    }
    ::AssignProcessToJobObject(job, process.hProcess);
    ::ResumeThread(process.hThread);
    // Only now: the program must not inherit the helper's deafness to Ctrl+C.
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    std::thread commands([input] {
        std::string line;
        char next = 0;
        DWORD read = 0;
        while (::ReadFile(input, &next, 1, &read, nullptr) != 0 && read == 1) {
            if (next != '\n') {
                line += next;
                continue;
            }
            if (line == "ctrl-c") {
                ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            } else if (line == "ctrl-break") {
                ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
            }
            line.clear();
        }
    });
    commands.detach();  // blocked on standard input; ends with the process
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    ::GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
