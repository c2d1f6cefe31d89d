#pragma once

#include <cstdint>

#include "core/unique_fd.hpp"

namespace panelora::core {

// Makes sure only one copy of the server runs on this machine: binds a TCP socket to
// 127.0.0.1:`port` without listening and holds it for as long as the guard lives, which is the
// life of the process.
class SingleInstanceGuard {
  public:
    explicit SingleInstanceGuard(std::uint16_t port);

    // False when the port is already bound: another copy runs.
    bool acquired() const { return _acquired; }

  private:
    UniqueFd _socket;
    bool _acquired = true;
};

}  // namespace panelora::core
