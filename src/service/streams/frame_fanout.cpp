/*
 * Takes each frame from the texture link through three steps: admission, choice of route, and
 * delivery. `frame_callback()` asks `_admit()` whether the window is wanted and its rate limit
 * allows the frame, then sends it as a gallery message, over UDP, or through `_hand_to_loop()` to
 * `_send_pending()` on the service loop. The two threads meet at `_pending`, under its mutex, and
 * the loop empties that list in one go. Handlers posted to the loop use this object and the state,
 * so both have to outlive them.
 */
#include "service/streams/frame_fanout.hpp"

#include <boost/asio/post.hpp>
#include <memory>
#include <vector>

#include "core/formats/base64.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/logger.hpp"
#include "service/server/broadcast.hpp"
#include "streaming/udp_texture.hpp"

namespace panelora::service {

namespace {
constexpr int LARGEST_WIRE_WINDOW_ID = 255;  // one byte in both frame forms
constexpr double ARRIVAL_ALLOWANCE = 0.35;   // of an interval, either way: 5.8 ms at 60 fps
}  // namespace

// With an interval of 10 ms and a last slot at 100, the next is due at 110 with 3.5 either way: a
// frame at 106 is dropped, 107 and 113 both record 110, and 114 records 114.
std::optional<double> next_frame_slot(double last_slot, double now, double interval) {
    const double due = last_slot + interval;
    const double allowance = ARRIVAL_ALLOWANCE * interval;
    // An early frame records a slot slightly ahead of the clock, so a time just before `last_slot`
    // is normal; only a gap of more than one interval counts as a clock set back.
    if (now < last_slot - interval) {
        return now;  // the clock was set back
    }
    if (now < due - allowance) {
        return std::nullopt;
    }
    return now - due > allowance ? now : due;  // a source this late starts a new schedule
}

FrameFanOut::FrameFanOut(const core::Config& config, core::State& state, Clock clock)
    : _config(config),
      _state(state),
      _clock(clock ? std::move(clock) : Clock(core::monotonic_seconds)) {}

FrameFanOut::Audience FrameFanOut::_admit(int window_id) {
    const std::lock_guard lock(_windows_mutex);
    Window& window = _windows[window_id];
    // The version is read before the audience: a change between the two reads leaves the older
    // number stored, so the next frame looks the audience up again.
    if (const auto version = _state.audience_version();
        !window.audience || window.version != version) {
        window.audience =
            std::make_shared<const core::FrameAudience>(_state.frame_audience(window_id));
        window.version = version;
    }
    // Decided before the rate limit, so a frame nobody wants doesn't use up the window's slot.
    if (!window.audience->requested && !_gallery_active) {
        return nullptr;
    }
    const auto slot =
        next_frame_slot(window.last_slot, _clock(), 1.0 / _config.TEXTURE_BROADCAST_FPS);
    if (!slot) {
        return nullptr;
    }
    window.last_slot = *slot;
    return window.audience;
}

void FrameFanOut::frame_callback(const core::SharedBytes& image, int window_id) {
    const Audience audience = _admit(window_id);
    if (!audience || !audience->loop) {
        return;
    }
    const auto& loop = *audience->loop;
    // An unrequested window is admitted only while a gallery is open, so this frame is a gallery
    // image. Its id travels as a JSON number and needs no one-byte check.
    if (!audience->requested) {
        const Json message = {
            {"type", "xtexture_image"}, {"id", window_id}, {"data", core::base64_encode(*image)}};
        boost::asio::post(loop,
                          [&state = _state, message] { broadcast_to_clients(state, message); });
        return;
    }
    if (audience->websocket.empty() && audience->udp.empty()) {
        return;
    }
    // Checked before the cast, which would turn 256 into 0 and show the frame as window 0.
    if (window_id < 0 || window_id > LARGEST_WIRE_WINDOW_ID) {
        core::log("Error broadcasting frame: window id ", window_id, " does not fit in one byte");
        return;
    }
    const auto wire_id = static_cast<std::uint8_t>(window_id);
    _udp.send_frame(*image, wire_id, audience->udp);
    if (!audience->websocket.empty()) {
        _hand_to_loop({window_id, {wire_id, image}, audience}, loop);
    }
}

void FrameFanOut::_hand_to_loop(Pending pending, const boost::asio::any_io_executor& loop) {
    {
        const std::lock_guard lock(_pending_mutex);
        for (Pending& waiting : _pending) {
            if (waiting.window_id == pending.window_id) {
                waiting = std::move(pending);  // the newer frame wins
                return;
            }
        }
        _pending.push_back(std::move(pending));
        // Only the frame that finds the list empty posts. Windows 3, 5 and 3 again, arriving
        // before the loop runs, give one post and two waiting frames.
        if (_pending.size() > 1) {
            return;  // the hand-over on its way takes this one too
        }
    }
    boost::asio::post(loop, [this] { _send_pending(); });
}

void FrameFanOut::_send_pending() {
    {
        const std::lock_guard lock(_pending_mutex);
        // `_sending` was cleared at the end of the previous run, so the swap leaves `_pending`
        // empty and the next frame posts again. Sending then goes on without the lock.
        _sending.swap(_pending);
    }
    for (const Pending& pending : _sending) {
        for (const std::weak_ptr<core::ClientConnection>& subscriber :
             pending.audience->websocket) {
            const core::ConnectionPtr client = subscriber.lock();
            if (!client) {
                continue;
            }
            const auto* connection = static_cast<const core::ClientConnection*>(client.get());
            std::size_t free_slot = _in_flight.size();
            bool sending = false;
            for (std::size_t slot = 0; slot < _in_flight.size() && !sending; ++slot) {
                const InFlight& mark = _in_flight[slot];
                sending = mark.client == connection && mark.window_id == pending.window_id;
                if (mark.client == nullptr && free_slot == _in_flight.size()) {
                    free_slot = slot;
                }
            }
            // A client still sending the previous frame of the window skips this one.
            if (sending) {
                continue;
            }
            if (free_slot == _in_flight.size()) {
                _in_flight.emplace_back();
            }
            // Marked before the send, so that a completion arriving at once clears a mark already
            // in place.
            _in_flight[free_slot] = {connection, pending.window_id};
            // The completion keeps the slot's index because `_in_flight` may grow and move its
            // elements; slots are reused but never erased, so the index stays valid. A failed send
            // frees the slot as well.
            client->send_frame(pending.frame, [this, slot = static_cast<std::uint32_t>(free_slot)](
                                                  bool) { _in_flight[slot] = {}; });
        }
    }
    _sending.clear();
}

}  // namespace panelora::service
