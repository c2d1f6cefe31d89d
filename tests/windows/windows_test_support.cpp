#include "windows/windows_test_support.hpp"

#include <random>
#include <stdexcept>

#include "core/platform/paths.hpp"
#include "core/platform/win_registry.hpp"

namespace panelora::test {

std::filesystem::path build_output(const std::string& file_name) {
    return core::get_executable_dir() / file_name;
}

ScratchKey::ScratchKey() {
    std::random_device random;
    _path = "Software\\PaneloraTests\\" + std::to_string(random());
}

ScratchKey::~ScratchKey() {
    delete_user_key(_path);
}

void delete_user_key(const std::string& path) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, core::win::widen(path).c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, core::win::widen(path).c_str());
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::wstring& arguments) {
    std::wstring line = L"\"" + program.wstring() + L"\"";
    if (!arguments.empty()) {
        line += L" " + arguments;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &_info)) {
        throw std::runtime_error("cannot start " + program.string());
    }
}

ChildProcess::~ChildProcess() {
    end();
    ::CloseHandle(_info.hThread);
    ::CloseHandle(_info.hProcess);
}

void ChildProcess::end() {
    if (::WaitForSingleObject(_info.hProcess, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(_info.hProcess, 0);
        ::WaitForSingleObject(_info.hProcess, 10000);
    }
}

}  // namespace panelora::test
