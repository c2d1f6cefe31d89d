#include <stdexcept>

#include "support/ftp_server.hpp"

namespace panelora::test {

// The local FTP server is Debian's python3-pyftpdlib, a program of the Linux host: a Windows
// test (under Wine) can neither start it nor read its port.
struct LocalFtpServer::Process {};

std::optional<std::string> LocalFtpServer::unavailable() {
    return "the local FTP server (python3-pyftpdlib) is a Linux program, which a Windows test "
           "cannot start; the FTP upload is tested natively";
}

LocalFtpServer::LocalFtpServer(const std::filesystem::path& /*root*/, const std::string& /*user*/,
                               const std::string& /*password*/,
                               std::size_t /*upload_bytes_per_second*/) {
    throw std::runtime_error(*unavailable());
}

LocalFtpServer::~LocalFtpServer() = default;

}  // namespace panelora::test
