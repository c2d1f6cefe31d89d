#pragma once

#include "core/json.hpp"

namespace panelora::core {

// Verifies the inbound and outbound rules the clients need and offers to add missing ones.
// Only Windows has such rules to manage; elsewhere the result is
// {"status": "skipped", "message": "Not on Windows"}.
Json check_firewall_status();

}  // namespace panelora::core
