/*
 * Asks X-Plane again for every row of the dataref table whenever its replies have stopped, and
 * passes the add-on status on to clients in between. The loop in run measures the silence from
 * LAST_RREF_PACKET_TIME, which the telemetry reader stamps, so the two tasks meet only in State.
 * Each pass ends in a sleep, which lets the other tasks of the service loop run.
 */
#include "xplane/subscription_manager.hpp"

#include "core/runtime/clock.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/sleep.hpp"
#include "xplane/dataref_table.hpp"

namespace panelora::xplane {

SubscriptionManager::SubscriptionManager(const core::Config& config, core::State& state,
                                         const XplaneLink& xplane, core::SimulatorProbes probes,
                                         SubscriptionManagerDeps deps)
    : _config(config),
      _state(state),
      _xplane(xplane),
      _probes(std::move(probes)),
      _deps(std::move(deps)) {}

void SubscriptionManager::subscribe_all() const {
    for (const DatarefEntry& entry : DATAREF_MAPPING) {
        _xplane.subscribe_to_dataref(entry.id, subscription_rate(entry.id), entry.path);
    }
}

void SubscriptionManager::_broadcast_prereq_status(double& last_broadcast) const {
    const double now = core::monotonic_seconds();
    if (_state.client_count() == 0 ||
        now - last_broadcast <= _config.PREREQ_STATUS_INTERVAL_SECONDS) {
        return;
    }
    // Moved on before the callbacks are checked, so a missing callback or status also waits a full
    // interval before the next try. Without clients it stays put, and the first one to connect
    // need not wait for a new interval to begin.
    last_broadcast = now;
    if (!_deps.prereq_status || !_deps.broadcast) {
        return;
    }
    if (const auto status = _deps.prereq_status()) {
        _deps.broadcast(Json{{"type", "prereq_status"}, {"data", *status}});
    }
}

boost::asio::awaitable<void> SubscriptionManager::run() {
    core::log("X-Plane Manager started");
    if (_deps.on_start) {
        _deps.on_start();
    }
    double last_prereq_broadcast = 0.0;
    while (_state.SERVER_RUNNING) {
        _broadcast_prereq_status(last_prereq_broadcast);
        if (_probes.xplane_running()) {
            const double silence = core::monotonic_seconds() - _state.LAST_RREF_PACKET_TIME;
            if (silence > _config.SUBSCRIPTION_REFRESH_SECONDS) {
                subscribe_all();
                _subscriptions_active = true;
                // As long as the silence limit itself: replies get time to arrive before the
                // silence is measured again.
                co_await core::sleep_for(_config.SUBSCRIPTION_REFRESH_SECONDS);
            } else {
                co_await core::sleep_for(_config.SUBSCRIPTION_POLL_SECONDS);
            }
        } else if (_deps.msfs_connected && _deps.msfs_connected()) {
            co_await core::sleep_for(_config.SUBSCRIPTION_POLL_SECONDS);
        } else {
            _subscriptions_active = false;
            co_await core::sleep_for(_config.SUBSCRIPTION_REFRESH_SECONDS);
        }
    }
}

}  // namespace panelora::xplane
