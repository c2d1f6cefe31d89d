#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>

#include "core/configuration/config.hpp"
#include "core/formats/json.hpp"
#include "core/platform/process_probes.hpp"
#include "core/runtime/state.hpp"
#include "xplane/xplane_link.hpp"

namespace panelora::xplane {

// What the subscription manager needs from the layers above it.
struct SubscriptionManagerDeps {
    // Called once when the manager starts, before its first pass (the service creates its add-on
    // managers here).
    std::function<void()> on_start;
    // Broadcasts a message to every client.
    std::function<void(const Json& message)> broadcast;
    // The status of the required add-ons, once the prerequisites installer exists.
    std::function<std::optional<Json>()> prereq_status;
    // MSFS runs and the MSFS bridge is available and connected.
    std::function<bool()> msfs_connected;
};

// Keeps X-Plane sending: while X-Plane runs but has not replied for SUBSCRIPTION_REFRESH_SECONDS,
// sends every subscription of the table again (and then waits that long), and tells whether
// X-Plane answers them; broadcasts the add-on status to connected clients every
// PREREQ_STATUS_INTERVAL_SECONDS. A task of the service loop; runs until SERVER_RUNNING turns
// false.
class SubscriptionManager {
  public:
    SubscriptionManager(const core::Config& config, core::State& state, const XplaneLink& xplane,
                        core::SimulatorProbes probes, SubscriptionManagerDeps deps);

    boost::asio::awaitable<void> run();

    // One request per table row, in table order, at the row's rate.
    void subscribe_all() const;
    // X-Plane answered the subscriptions recently. Any thread.
    bool subscriptions_active() const { return _subscriptions_active; }

  private:
    void _broadcast_prereq_status(double& last_broadcast) const;

    const core::Config& _config;
    core::State& _state;
    const XplaneLink& _xplane;
    core::SimulatorProbes _probes;
    SubscriptionManagerDeps _deps;
    std::atomic<bool> _subscriptions_active{false};
};

}  // namespace panelora::xplane
