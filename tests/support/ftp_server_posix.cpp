/*
 * Runs a Python FTP server as a child process and learns its port through a pipe. The constructor
 * forks, points the child's standard output at the pipe and blocks until a full line with the port
 * arrives, so a constructed object has a listening server. The pid in Process is what the
 * destructor signals and reaps.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "core/platform/unique_fd.hpp"
#include "support/ftp_server.hpp"

namespace panelora::test {

namespace {

// Binds first, then prints the port it got, so the parent knows the server listens.
constexpr const char* SERVER_SCRIPT = R"(
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(level=logging.WARNING)
root, user, password, upload_limit = sys.argv[1:5]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
handler = FTPHandler
handler.authorizer = authorizer
if int(upload_limit) > 0:
    class Throttled(ThrottledDTPHandler):
        read_limit = int(upload_limit)
    handler.dtp_handler = Throttled
server = FTPServer(("127.0.0.1", 0), handler)
print(server.address[1], flush=True)
server.serve_forever()
)";

}  // namespace

struct LocalFtpServer::Process {
    pid_t pid = -1;
};

std::optional<std::string> LocalFtpServer::unavailable() {
    return std::nullopt;
}

LocalFtpServer::LocalFtpServer(const std::filesystem::path& root, const std::string& user,
                               const std::string& password, std::size_t upload_bytes_per_second)
    : _process(std::make_unique<Process>()) {
    // Converted before the fork, so that the child has nothing left to allocate before its exec.
    const std::string upload_limit = std::to_string(upload_bytes_per_second);
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the Python program; dup2 clears the flag on its
    // copy, so standard output alone stays connected.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot create a pipe for the FTP server");
    }
    core::UniqueFd read_end(pipe_fds[0]);
    core::UniqueFd write_end(pipe_fds[1]);
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // If the exec fails, _exit ends the child without running the parent's exit handlers a second
    // time. The pipe then closes, which the parent notices as end of file.
    if (pid == 0) {
        ::dup2(write_end.get(), STDOUT_FILENO);
        ::execl("/usr/bin/python3", "python3", "-c", SERVER_SCRIPT, root.c_str(), user.c_str(),
                password.c_str(), upload_limit.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    _process->pid = pid;
    // While the parent held a write end itself, a child that died early would never produce end of
    // file, and the failure would show only after the poll's timeout.
    write_end.reset();
    std::string line;
    // A read may return part of the line, so pieces are collected up to the newline. The 10
    // seconds apply to each wait, not to the whole start.
    while (line.find('\n') == std::string::npos) {
        pollfd ready{read_end.get(), POLLIN, 0};
        char buffer[64];
        const auto size =
            ::poll(&ready, 1, 10000) > 0 ? ::read(read_end.get(), buffer, sizeof buffer) : -1;
        // Covers a timeout, a read error and end of file. The child is reaped here because the
        // destructor does not run for an object whose constructor throws.
        if (size <= 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            throw std::runtime_error(
                "the FTP server did not start (is python3-pyftpdlib installed?)");
        }
        line.append(buffer, static_cast<std::size_t>(size));
    }
    // stoi stops at the newline: "40123\n" gives 40123.
    _port = static_cast<std::uint16_t>(std::stoi(line));
}

LocalFtpServer::~LocalFtpServer() {
    ::kill(_process->pid, SIGTERM);
    ::waitpid(_process->pid, nullptr, 0);
}

}  // namespace panelora::test
