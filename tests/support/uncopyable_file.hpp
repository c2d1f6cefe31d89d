#pragma once

#include <filesystem>
#include <memory>

namespace panelora::test {

// Something at `path` that a folder copy meets and cannot copy, for as long as this lives: a
// named pipe on POSIX (no regular file), a file held open for nobody else on Windows.
class UncopyableFile {
  public:
    explicit UncopyableFile(const std::filesystem::path& path);
    ~UncopyableFile();
    UncopyableFile(const UncopyableFile&) = delete;
    UncopyableFile& operator=(const UncopyableFile&) = delete;

  private:
    struct Hold;
    std::unique_ptr<Hold> _hold;
};

}  // namespace panelora::test
