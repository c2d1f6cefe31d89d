// windows.h first: the process snapshot's header builds on its types.
#include <windows.h>
// The process snapshot.
#include <tlhelp32.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/formats/text.hpp"
#include "core/platform/process_probes.hpp"
#include "core/platform/win_registry.hpp"

namespace panelora::core {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// A snapshot of the processes; null when the system refuses one.
UniqueHandle process_snapshot() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    return UniqueHandle(snapshot == INVALID_HANDLE_VALUE ? nullptr : snapshot);
}

// Calls `visit` with each process of the snapshot until it returns true.
template <typename Visit>
void for_each_process(Visit visit) {
    const UniqueHandle snapshot = process_snapshot();
    if (!snapshot) {
        return;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        if (visit(entry)) {
            return;
        }
    }
}

// The full path of a process's executable; empty when the process is gone or denies access.
std::string executable_path(DWORD pid) {
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        return {};
    }
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD length = static_cast<DWORD>(path.size());
        if (::QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) {
            path.resize(length);
            return win::narrow(path);
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return {};
        }
        path.resize(path.size() * 2);
    }
    return {};
}

}  // namespace

std::string process_name(int pid) {
    std::string name;
    for_each_process([&](const PROCESSENTRY32W& entry) {
        if (entry.th32ProcessID != static_cast<DWORD>(pid)) {
            return false;
        }
        name = win::narrow(entry.szExeFile);
        return true;
    });
    return name;
}

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> processes;
    for_each_process([&](const PROCESSENTRY32W& entry) {
        std::string name = win::narrow(entry.szExeFile);
        std::string path = executable_path(entry.th32ProcessID);
        std::string executable = path.empty() ? std::string() : name;
        processes.push_back({static_cast<int>(entry.th32ProcessID), std::move(name),
                             std::move(executable), std::move(path)});
        return false;
    });
    return processes;
}

bool is_process_running(const std::vector<std::string_view>& targets) {
    bool found = false;
    for_each_process([&](const PROCESSENTRY32W& entry) {
        const std::string lowered = to_lower(win::narrow(entry.szExeFile));
        found = std::any_of(targets.begin(), targets.end(),
                            [&](std::string_view target) { return contains(lowered, target); });
        return found;
    });
    return found;
}

}  // namespace panelora::core
