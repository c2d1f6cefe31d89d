#pragma once

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/client_connection.hpp"
#include "core/config.hpp"
#include "core/state.hpp"

namespace panelora::service {

// The rate limit of one window. Frames of a source running at the limit arrive a few
// milliseconds early or late; measured from the previous arrival, every frame after a late one
// would look too soon and such a source would be cut to about half its rate. So the limit keeps
// the window's schedule instead: `last_slot` is when the previous frame got through on that
// schedule, a frame may come up to a third of an interval before its slot, and the slot
// advances by whole intervals; a frame later than that allowance starts a new schedule at its
// arrival. Over any stretch of time no more than the limit gets through (give or take a third
// of a frame). Returns the slot to record, or nothing to drop the frame.
std::optional<double> next_frame_slot(double last_slot, double now, double interval);

// Delivers every frame the service's texture link reads: at most TEXTURE_BROADCAST_FPS per
// window, to the window's subscribers — over UDP for clients registered for it, as a WebSocket
// binary message (window id byte, then the image) for the others — and, while a gallery is open,
// gallery images as "xtexture_image" messages to every client.
//
// Runs on the texture link's thread: UDP datagrams leave from there, WebSocket sends and
// broadcasts are handed to the service loop (one shared buffer for all clients). Latest frame
// wins per client and window: a client still sending the previous frame of a window skips this
// one while the others get it, so at most one frame per window waits for each client.
class FrameFanOut {
  public:
    FrameFanOut(const core::Config& config, core::State& state);

    void frame_callback(const core::SharedBytes& image, int window_id);

  private:
    void _send_to_websocket_clients(int window_id, const core::SharedBytes& frame,
                                    const std::vector<core::ConnectionPtr>& clients);

    const core::Config& _config;
    core::State& _state;
    // (client, window) pairs with a frame on its way; service loop only.
    std::set<std::pair<const core::ClientConnection*, int>> _in_flight;
};

}  // namespace panelora::service
