#pragma once

#include <chrono>
#include <thread>

namespace panelora::test {

// The time left until a moment a test waits for.
class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds timeout)
        : _end(std::chrono::steady_clock::now() + timeout) {}
    // Zero once the moment has passed.
    std::chrono::milliseconds left() const {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
            _end - std::chrono::steady_clock::now());
        return rest.count() > 0 ? rest : std::chrono::milliseconds(0);
    }

  private:
    std::chrono::steady_clock::time_point _end;
};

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
