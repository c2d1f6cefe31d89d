#pragma once

#include <cstdint>
#include <span>

namespace panelora::fuzz {

// Feeds `input` to the texture link's stream reader as a plugin connection would deliver it, in
// chunks of 1 to 32 bytes (sizes taken from the input itself). Returns the frames delivered.
long long feed_receiver_stream(std::span<const std::uint8_t> input);

}  // namespace panelora::fuzz
