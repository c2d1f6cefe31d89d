#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace panelora::test {

// A real FTP server (Debian's python3-pyftpdlib) on an ephemeral loopback port, serving `root`
// to one account with every permission. Ready once constructed; stopped when it goes.
// `upload_bytes_per_second` (0: no limit) slows the stores down, so that a test can act while
// one is under way.
class LocalFtpServer {
  public:
    LocalFtpServer(const std::filesystem::path& root, const std::string& user,
                   const std::string& password, std::size_t upload_bytes_per_second = 0);
    ~LocalFtpServer();
    LocalFtpServer(const LocalFtpServer&) = delete;
    LocalFtpServer& operator=(const LocalFtpServer&) = delete;

    std::uint16_t port() const { return _port; }

    // Why this platform's tests have no local FTP server, when they have none.
    static std::optional<std::string> unavailable();

  private:
    struct Process;
    std::unique_ptr<Process> _process;
    std::uint16_t _port = 0;
};

}  // namespace panelora::test
