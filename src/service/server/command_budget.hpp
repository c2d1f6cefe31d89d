#pragma once

#include <algorithm>
#include <chrono>

namespace panelora::service {

// How fast one client's commands are processed: each costs the service loop's time it took, at
// least `min_cost`, out of a budget that refills at `per_second` for every second and holds at
// most `burst`. Over budget, the client's next command is not read until the budget is back at
// zero: its messages wait in the network (back-pressure, nothing is dropped), so a client that
// sends without pause cannot keep the loop busy for the others, while a cockpit's taps and turns
// never meet the bound.
//
// Pure arithmetic over the times given, so a test needs no clock.
class CommandBudget {
  public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::nanoseconds;

    struct Limits {
        Duration per_second;
        Duration burst;
        Duration min_cost;
    };

    CommandBudget(const Limits& limits, Clock::time_point now)
        : _limits(limits), _balance(limits.burst), _updated(now) {}

    // A command that took `cost` of the loop's time ended at `now`.
    void charge(Duration cost, Clock::time_point now) {
        _refill(now);
        _balance -= std::max(cost, _limits.min_cost);
    }

    // How long the next command must wait from `now` (zero: none).
    Duration wait_before_next(Clock::time_point now) {
        _refill(now);
        if (_balance >= Duration::zero() || _limits.per_second <= Duration::zero()) {
            return Duration::zero();
        }
        const double seconds = static_cast<double>(-_balance.count()) /
                               static_cast<double>(_limits.per_second.count());
        return std::chrono::round<Duration>(std::chrono::duration<double>(seconds));
    }

  private:
    void _refill(Clock::time_point now) {
        if (now <= _updated) {
            return;
        }
        const double seconds = std::chrono::duration<double>(now - _updated).count();
        _updated = now;
        const auto earned = std::chrono::round<Duration>(std::chrono::duration<double, std::nano>(
            seconds * static_cast<double>(_limits.per_second.count())));
        _balance = std::min(_limits.burst, _balance + earned);
    }

    Limits _limits;
    Duration _balance;
    Clock::time_point _updated;
};

}  // namespace panelora::service
