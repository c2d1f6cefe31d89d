// The libFuzzer entry point of one harness, chosen at build time by PANELORA_FUZZ_TARGET (one
// executable per harness, so each keeps its own coverage and corpus).
#include <cstddef>
#include <cstdint>

#include "fuzz/harnesses.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    panelora::fuzz::silence_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    panelora::fuzz::PANELORA_FUZZ_TARGET({data, size});
    return 0;
}
