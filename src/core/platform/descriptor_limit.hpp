#pragma once

namespace panelora::core {

// Raises this process's soft limit of open files to its hard limit. Every client connection
// holds a descriptor, and the soft limit programs are started with (often 1024) is far below
// what the hard limit allows. Logs one line when that fails; nothing otherwise.
void raise_open_file_limit();

}  // namespace panelora::core
