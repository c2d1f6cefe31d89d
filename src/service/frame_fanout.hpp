#pragma once

#include "core/client_connection.hpp"
#include "core/config.hpp"
#include "core/state.hpp"

namespace panelora::service {

// Delivers every frame the service's texture link reads: at most TEXTURE_BROADCAST_FPS per
// window, to the window's subscribers — over UDP for clients registered for it, as a WebSocket
// binary message (window id byte, then the image) for the others — and, while a gallery is open,
// gallery images as "xtexture_image" messages to every client.
//
// Runs on the texture link's thread: UDP datagrams leave from there, WebSocket sends and
// broadcasts are handed to the service loop. At most one WebSocket batch per window is on its
// way; frames arriving meanwhile are dropped for the WebSocket subscribers, never queued.
class FrameFanOut {
public:
    FrameFanOut(const core::Config& config, core::State& state);

    void frame_callback(const core::SharedBytes& image, int window_id);

private:
    const core::Config& _config;
    core::State& _state;
};

}  // namespace panelora::service
