/*
 * Starts /bin/sleep under a chosen name through fork and exec, and kills it again. The public
 * constructors delegate to the private one, which stores the child's pid in Running; stop() and
 * the destructor work from that pid alone.
 */
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "support/fake_process.hpp"

namespace panelora::test {

struct FakeProcess::Running {
    pid_t pid = -1;
};

FakeProcess::FakeProcess(const std::string& name, const std::filesystem::path& folder)
    : FakeProcess(name, folder, {}) {}

FakeProcess::FakeProcess(Xplane, const std::filesystem::path& folder)
    : FakeProcess("X-Plane-x86_64", folder, {}) {}

FakeProcess::FakeProcess(const std::string& name, const std::filesystem::path& folder,
                         const std::string& /*window_class*/)
    : _running(std::make_unique<Running>()) {
    const auto program = (folder.empty() ? _dir.path() : folder) / name;
    if (folder.empty()) {
        std::filesystem::create_symlink("/bin/sleep", program);
    } else {
        // A copy, because a link would be resolved and the process's exe entry in /proc would name
        // the sleep binary rather than a path in `folder`.
        std::filesystem::copy_file("/bin/sleep", program,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    _running->pid = pid;
}

FakeProcess::~FakeProcess() {
    stop();
}

void FakeProcess::stop() {
    // A pid of -1 means there is nothing to stop, so a second call does nothing. Passed to kill(),
    // -1 would signal every process the user may signal.
    if (_running && _running->pid > 0) {
        ::kill(_running->pid, SIGKILL);
        ::waitpid(_running->pid, nullptr, 0);
        _running->pid = -1;
    }
}

std::string own_process_name() {
    // The kernel keeps at most 15 characters of a name here.
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace panelora::test
