#include "support/fake_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace panelora::test {

FakeProcess::FakeProcess(const std::string& name) {
    const auto program = _dir / name;
    std::filesystem::create_symlink("/bin/sleep", program);
    _pid = ::fork();
    if (_pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (_pid == 0) {
        ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

FakeProcess::~FakeProcess() { stop(); }

void FakeProcess::stop() {
    if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
        _pid = -1;
    }
}

}  // namespace panelora::test
