#pragma once

#include "core/runtime/state.hpp"

namespace panelora::service {

// What the clean-up needs of the service's texture link: whether it runs, whether it has
// reported any display window yet, how to stop it, and how to tell the plugin which windows are
// still wanted.
class StreamReceiverControl {
  public:
    virtual ~StreamReceiverControl() = default;
    virtual bool is_running() const = 0;
    virtual bool knows_windows() const = 0;
    virtual void stop() = 0;
    virtual void sync_subscriptions() = 0;
};

// Forgets a closed connection everywhere: client set, UDP frame registration, window
// subscriptions; then stops the texture link when nobody watches any display any more (but lets
// a link that is still making its first contact finish while clients remain). A link that keeps
// running learns of the windows nobody watches any more, so the plugin stops rendering them.
void disconnect_cleanup(core::State& state, const core::ConnectionPtr& connection,
                        StreamReceiverControl* receiver);

// Removes stream registrations of connections that are no longer in the client set.
void cleanup_zombie_clients(core::State& state);

}  // namespace panelora::service
