// libFuzzer entry point for the texture link's stream reader (built with -DPANELORA_FUZZ=ON).
#include <cstddef>
#include <cstdint>

#include "fuzz/receiver_stream_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    panelora::fuzz::feed_receiver_stream({data, size});
    return 0;
}
