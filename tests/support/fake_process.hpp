#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_dir.hpp"

namespace panelora::test {

// A harmless process running under a chosen process name, e.g. "X-Plane-x86_64", for as long as
// the object lives. The program is a link to (or, when a folder is given, a copy of) an idle
// program — sleep on POSIX, the tests' idle_process.exe on Windows — placed in a temporary
// folder or in `folder` (so that its executable path lies there).
class FakeProcess {
  public:
    explicit FakeProcess(const std::string& name, const std::filesystem::path& folder = {});

    // A process the X-Plane probes of this platform take for the running simulator: one named
    // "X-Plane-x86_64" on Linux; on Windows "X-Plane.exe" with a top-level window of X-Plane's
    // class, "X-System", which is what the Windows probe looks for.
    struct Xplane {};
    static constexpr Xplane XPLANE{};
    explicit FakeProcess(Xplane, const std::filesystem::path& folder = {});

    ~FakeProcess();
    FakeProcess(const FakeProcess&) = delete;
    FakeProcess& operator=(const FakeProcess&) = delete;

    // Ends the process now and reaps it.
    void stop();

  private:
    struct Running;
    FakeProcess(const std::string& name, const std::filesystem::path& folder,
                const std::string& window_class);

    TempDir _dir;
    std::unique_ptr<Running> _running;
};

// The system's name of the calling process (what a port-owner probe reports for it).
std::string own_process_name();

}  // namespace panelora::test
