#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/configuration/config.hpp"
#include "core/formats/shared_bytes.hpp"
#include "core/runtime/state.hpp"
#include "streaming/udp_texture.hpp"

namespace panelora::service {

// The rate limit of one window. Frames of a source running at the limit arrive a few
// milliseconds early or late; measured from the previous arrival, every frame after a late one
// would look too soon and such a source would be cut to about half its rate. So the limit keeps
// the window's schedule instead: `last_slot` is when the previous frame got through on that
// schedule, a frame may come up to a third of an interval before its slot, and the slot
// advances by whole intervals; a frame later than that allowance starts a new schedule at its
// arrival. Over any stretch of time no more than the limit gets through (give or take a third
// of a frame). A frame from before the previous slot means the clock was set back: it starts a
// new schedule too, rather than holding the window until the clock catches up. Returns the slot
// to record, or nothing to drop the frame.
std::optional<double> next_frame_slot(double last_slot, double now, double interval);

// Delivers every frame the service's texture link reads: at most TEXTURE_BROADCAST_FPS per
// window, to the window's subscribers — over UDP for clients registered for it, as a WebSocket
// binary message (window id byte, then the image) for the others — and, while a gallery is open,
// gallery images as "xtexture_image" messages to every client.
//
// Threads: frame_callback() runs on the texture link's thread: the rate limit is kept there, the
// window's audience is looked up there (again only after the state says it changed), and UDP
// datagrams leave from there; WebSocket frames are handed to the service loop with the image
// buffer the link read them into, never copied. Frames that arrive while the loop has not yet
// taken the previous ones join them (a newer frame of a window replaces the one waiting), so the
// loop is woken once for all of them. The loop alone keeps the in-flight marks. Latest frame wins
// per client and window: a client still sending the previous frame of a window skips this one
// while the others get it, so at most one frame per window waits for each client. The gallery
// flag is set by the service loop and read by the link thread.
class FrameFanOut {
  public:
    // Seconds on a clock that never goes back; tests hand in one they move by hand.
    using Clock = std::function<double()>;

    FrameFanOut(const core::Config& config, core::State& state, Clock clock = nullptr);

    void frame_callback(const core::SharedBytes& image, int window_id);

    // The socket UDP frames leave from; the service opens it at start and closes it at the end.
    streaming::UdpFrameSender& udp_sender() { return _udp; }
    void set_gallery_active(bool active) { _gallery_active = active; }
    bool gallery_active() const { return _gallery_active; }

  private:
    using Audience = std::shared_ptr<const core::FrameAudience>;
    struct Window {
        double last_slot = 0;
        std::uint64_t version = 0;  // of the state the audience was read from
        Audience audience;
    };
    // A frame for WebSocket clients, waiting for the loop.
    struct Pending {
        int window_id = 0;
        core::FrameMessage frame;
        Audience audience;
    };
    // A (client, window) pair with a frame on its way; a free slot has no client.
    struct InFlight {
        const core::ClientConnection* client = nullptr;
        int window_id = 0;
    };

    // The window's audience, when the frame may go out now (its slot is then recorded).
    Audience _admit(int window_id);
    void _hand_to_loop(Pending pending, const boost::asio::any_io_executor& loop);
    // Service loop: every waiting frame to its WebSocket clients.
    void _send_pending();

    const core::Config& _config;
    core::State& _state;
    Clock _clock;
    streaming::UdpFrameSender _udp;
    std::atomic<bool> _gallery_active{false};
    std::mutex _windows_mutex;  // a new link thread may take over from the previous one
    std::map<int, Window> _windows;
    std::mutex _pending_mutex;
    std::vector<Pending> _pending;  // non-empty: a hand-over to the loop is on its way
    // Service loop only.
    std::vector<Pending> _sending;
    std::vector<InFlight> _in_flight;
};

}  // namespace panelora::service
