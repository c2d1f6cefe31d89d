#pragma once

#include <chrono>
#include <thread>

namespace panelora::test {

// Polls `condition` until it holds or the deadline passes; returns its last answer. Tests wait
// for conditions this way instead of sleeping a guessed time.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace panelora::test
