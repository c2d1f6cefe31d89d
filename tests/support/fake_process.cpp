/*
 * Runs /bin/sleep for 60 seconds as a child whose executable path ends in the requested name,
 * placing the program file before the fork and killing and reaping the child on stop() or
 * destruction.
 */
#include "support/fake_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace panelora::test {

FakeProcess::FakeProcess(const std::string& name, const std::filesystem::path& folder) {
    const auto program = (folder.empty() ? _dir.path() : folder) / name;
    if (folder.empty()) {
        // exec takes the process name from the path's last component, so a link is enough to set
        // it.
        std::filesystem::create_symlink("/bin/sleep", program);
    } else {
        std::filesystem::copy_file("/bin/sleep", program,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    _pid = ::fork();
    if (_pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (_pid == 0) {
        ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

FakeProcess::~FakeProcess() {
    stop();
}

void FakeProcess::stop() {
    if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
        // Keeps a later stop() or the destructor from signalling a pid that the kernel may have
        // reused.
        _pid = -1;
    }
}

std::string own_process_name() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace panelora::test
