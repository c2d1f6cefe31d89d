/*
 * Copies the idle program under the requested name, starts it with CreateProcessW and terminates
 * it again. The public constructors delegate to the private one, which receives a window class
 * only for X-Plane. Running keeps the process and thread handles until stop() closes them.
 */
#include <windows.h>

#include <stdexcept>
#include <string>

#include "core/platform/files.hpp"
#include "core/platform/paths.hpp"
#include "support/fake_process.hpp"

namespace panelora::test {

namespace {

// The idle program the tests build beside themselves (tests/windows/idle_process.cpp), linked
// with its runtime inside, so that a copy runs from any folder.
std::filesystem::path idle_program() {
    return core::get_executable_dir() / "idle_process.exe";
}

}  // namespace

struct FakeProcess::Running {
    PROCESS_INFORMATION info{};
};

FakeProcess::FakeProcess(const std::string& name, const std::filesystem::path& folder)
    : FakeProcess(name, folder, {}) {}

FakeProcess::FakeProcess(Xplane, const std::filesystem::path& folder)
    : FakeProcess("X-Plane.exe", folder, "X-System") {}

FakeProcess::FakeProcess(const std::string& name, const std::filesystem::path& folder,
                         const std::string& window_class)
    : _running(std::make_unique<Running>()) {
    std::filesystem::path program = (folder.empty() ? _dir.path() : folder) / name;
    // The ending is appended, not substituted: "tool.v2" becomes "tool.v2.exe".
    if (program.extension() != ".exe") {
        program += ".exe";
    }
    core::copy_file_over(idle_program(), program);
    // Quoted, since a path with spaces would otherwise split into several arguments.
    // CreateProcessW may write into this buffer, so it has to be a modifiable string.
    std::wstring command = L"\"" + program.wstring() + L"\"";
    if (!window_class.empty()) {
        command += L" --window-class " + std::filesystem::path(window_class).wstring();
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                         program.parent_path().c_str(), &startup, &_running->info) == 0) {
        throw std::runtime_error("cannot start " + program.string());
    }
    // The probes look for the window: it is there once the program waits for its messages.
    ::WaitForInputIdle(_running->info.hProcess, 10000);
}

FakeProcess::~FakeProcess() {
    stop();
}

void FakeProcess::stop() {
    // A null handle means that nothing was started or that it was already stopped.
    // TerminateProcess only begins the end, so the wait follows: Windows refuses to delete the
    // program's file while the process still runs.
    if (_running && _running->info.hProcess != nullptr) {
        ::TerminateProcess(_running->info.hProcess, 0);
        ::WaitForSingleObject(_running->info.hProcess, 10000);
        ::CloseHandle(_running->info.hThread);
        ::CloseHandle(_running->info.hProcess);
        _running->info = {};
    }
}

std::string own_process_name() {
    // The name includes the extension, as in "tests.exe".
    return core::get_executable_path().filename().string();
}

}  // namespace panelora::test
