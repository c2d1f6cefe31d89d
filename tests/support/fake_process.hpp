#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace panelora::test {

// A harmless process (sleep) running under a chosen process name, e.g. "X-Plane-x86_64", for as
// long as the object lives. The program is a link to sleep in a temporary folder, or, when a
// folder is given, a copy of sleep placed there (so that its executable path lies in that folder).
class FakeProcess {
  public:
    explicit FakeProcess(const std::string& name, const std::filesystem::path& folder = {});
    ~FakeProcess();
    FakeProcess(const FakeProcess&) = delete;
    FakeProcess& operator=(const FakeProcess&) = delete;

    // Ends the process now and reaps it.
    void stop();

  private:
    TempDir _dir;
    pid_t _pid = -1;
};

// The kernel's name of the calling process (what a port-owner probe reports for it).
std::string own_process_name();

}  // namespace panelora::test
