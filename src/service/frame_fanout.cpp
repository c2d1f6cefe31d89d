/*
 * Passes each texture frame on to those who want it, at a limited rate per window.
 * frame_callback() drops unwanted or too early frames, then either posts a gallery message for all
 * clients or sorts the window's subscribers into UDP and WebSocket receivers. UDP leaves on the
 * calling thread, while WebSocket work is posted to the service loop, the one place where
 * _in_flight is touched.
 */
#include "service/frame_fanout.hpp"

#include <boost/asio/post.hpp>
#include <memory>
#include <vector>

#include "core/base64.hpp"
#include "core/clock.hpp"
#include "core/logger.hpp"
#include "service/broadcast.hpp"
#include "streaming/udp_texture.hpp"

namespace panelora::service {

namespace {
constexpr int LARGEST_WIRE_WINDOW_ID = 255;  // one byte in both frame forms
constexpr double ARRIVAL_ALLOWANCE = 0.35;   // of an interval, either way: 5.8 ms at 60 fps
}  // namespace

std::optional<double> next_frame_slot(double last_slot, double now, double interval) {
    const double due = last_slot + interval;
    const double allowance = ARRIVAL_ALLOWANCE * interval;
    // An admitted frame is at most 0.35 of an interval ahead of its slot, so a gap of a whole
    // interval means the clock moved. Otherwise frames would be dropped until it caught up.
    if (now < last_slot - interval) {
        return now;  // the clock was set back
    }
    if (now < due - allowance) {
        return std::nullopt;
    }
    // With a slot at 1.000 s and an interval of 0.100 s, a frame at 1.060 is dropped, those at
    // 1.070 and 1.130 record 1.100, and one at 1.140 records 1.140.
    return now - due > allowance ? now : due;  // a source this late starts a new schedule
}

FrameFanOut::FrameFanOut(const core::Config& config, core::State& state, Clock clock)
    : _config(config),
      _state(state),
      _clock(clock ? std::move(clock) : Clock(core::monotonic_seconds)) {}

bool FrameFanOut::_admit(int window_id) {
    const double now = _clock();
    // Reading the slot, deciding and recording it must be one step. A dropped frame leaves the
    // schedule untouched.
    const std::lock_guard lock(_slots_mutex);
    const auto found = _last_slots.find(window_id);
    const auto slot = next_frame_slot(found == _last_slots.end() ? 0.0 : found->second, now,
                                      1.0 / _config.TEXTURE_BROADCAST_FPS);
    if (slot) {
        _last_slots[window_id] = *slot;
    }
    return slot.has_value();
}

void FrameFanOut::frame_callback(const core::SharedBytes& image, int window_id) {
    const bool requested = _state.is_window_requested(window_id);
    // _admit() comes last because it uses up the window's slot, which a frame nobody wants must
    // not do.
    if ((!requested && !_gallery_active) || !_admit(window_id)) {
        return;
    }

    const auto loop = _state.LOOP();
    if (!requested) {
        if (loop) {
            const Json message = {{"type", "xtexture_image"},
                                  {"id", window_id},
                                  {"data", core::base64_encode(*image)}};
            boost::asio::post(*loop,
                              [&state = _state, message] { broadcast_to_clients(state, message); });
        }
        return;
    }

    std::vector<core::ConnectionPtr> websocket;
    std::vector<core::UdpEndpoint> udp;
    for (const core::ConnectionPtr& subscriber : _state.window_subscribers(window_id)) {
        if (!_state.has_client(subscriber)) {
            continue;
        }
        if (const auto endpoint = _state.udp_texture_client(subscriber)) {
            udp.push_back(*endpoint);
        } else {
            websocket.push_back(subscriber);
        }
    }
    if ((websocket.empty() && udp.empty()) || !loop) {
        return;
    }
    // Checked before the cast, which would otherwise turn window 300 into 44.
    if (window_id < 0 || window_id > LARGEST_WIRE_WINDOW_ID) {
        core::log("Error broadcasting frame: window id ", window_id, " does not fit in one byte");
        return;
    }
    const auto wire_id = static_cast<std::uint8_t>(window_id);

    _udp.send_frame(*image, wire_id, udp);
    if (websocket.empty()) {
        return;
    }
    std::string message;
    message.reserve(image->size() + 1);
    message += static_cast<char>(wire_id);
    message += *image;
    // One buffer is shared by all receivers. The posted work uses this object, which therefore has
    // to outlive it.
    boost::asio::post(*loop, [this, window_id, websocket = std::move(websocket),
                              frame = core::share_bytes(std::move(message))] {
        _send_to_websocket_clients(window_id, frame, websocket);
    });
}

void FrameFanOut::_send_to_websocket_clients(int window_id, const core::SharedBytes& frame,
                                             const std::vector<core::ConnectionPtr>& clients) {
    for (const core::ConnectionPtr& client : clients) {
        const auto key =
            std::make_pair(static_cast<const core::ClientConnection*>(client.get()), window_id);
        // A client still sending the previous frame of the window skips this one.
        if (!_in_flight.insert(key).second) {
            continue;
        }
        // The pair was inserted before the send and is erased whatever the result, since a pair
        // left behind would make this client skip the window from then on.
        client->send_binary(frame, [this, key](bool) { _in_flight.erase(key); });
    }
}

}  // namespace panelora::service
