#pragma once

#include <chrono>

namespace panelora::core {

// The processor time the calling thread has used so far. What the service loop spent on one
// client's command, as opposed to the wall time, which also counts what it waited for.
std::chrono::nanoseconds thread_cpu_time();

}  // namespace panelora::core
