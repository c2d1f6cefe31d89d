#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/formats/json.hpp"

namespace panelora::layouts {

struct DatarefFetchOptions {
    std::string xplane_ip = "127.0.0.1";
    std::uint16_t xplane_port = 49000;
    std::size_t batch_size = 100;
    // How long one batch listens for values after its requests, and the silence that ends it early.
    std::chrono::milliseconds listen{1000};
    std::chrono::milliseconds silence{500};
    // Told the position of each batch's first name and the number of names, before it is sent.
    std::function<void(std::size_t position, std::size_t total)> on_batch;
    // Set from another thread to end the fetch within about a tenth of a second; the batch's
    // subscriptions are still cancelled.
    const std::atomic<bool>* stop = nullptr;
};

// The current values of `names` read once from X-Plane over its UDP interface: each batch is
// subscribed (ids from 10000 up, in name order), listened to, and unsubscribed again (frequency 0)
// before the next, so no more than one batch is ever open. The result maps every name that got a
// value to its last value, in the order of the first arrivals. Never throws: a socket failure
// gives the values found so far and one log line.
Json fetch_dataref_values(const std::vector<std::string>& names,
                          const DatarefFetchOptions& options);

}  // namespace panelora::layouts
