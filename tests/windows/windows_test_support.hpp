#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace panelora::test {

// A program or library built beside the test binary.
std::filesystem::path build_output(const std::string& file_name);

// A key of its own below HKEY_CURRENT_USER\Software\PaneloraTests, removed with everything in
// it at the end; the Wine prefix is a throw-away one besides.
class ScratchKey {
  public:
    ScratchKey();
    ~ScratchKey();
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;

    const std::string& path() const { return _path; }

  private:
    std::string _path;
};

// Removes a key below HKEY_CURRENT_USER with everything in it; a missing key is fine.
void delete_user_key(const std::string& path);

// A started program, ended at the latest when the object goes. `arguments` follow the program's
// quoted path on its command line as they are.
class ChildProcess {
  public:
    explicit ChildProcess(const std::filesystem::path& program, const std::wstring& arguments = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    DWORD pid() const { return _info.dwProcessId; }
    void end();

  private:
    PROCESS_INFORMATION _info{};
};

}  // namespace panelora::test
