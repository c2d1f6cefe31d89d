#pragma once

#include <string>
#include <sys/types.h>

#include "support/temp_dir.hpp"

namespace panelora::test {

// A harmless process (sleep) running under a chosen process name, e.g. "X-Plane-x86_64", for as
// long as the object lives.
class FakeProcess {
public:
    explicit FakeProcess(const std::string& name);
    ~FakeProcess();
    FakeProcess(const FakeProcess&) = delete;
    FakeProcess& operator=(const FakeProcess&) = delete;

    // Ends the process now and reaps it.
    void stop();

private:
    TempDir _dir;
    pid_t _pid = -1;
};

}  // namespace panelora::test
