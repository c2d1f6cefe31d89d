/*
 * Shares one receiver's callbacks among several windows and decodes their images off the UI
 * thread. A lease installs relays instead of the window's own callbacks, so ending it can redirect
 * a relay that a later lease still holds. The decoder gives each image a ticket, keeps a limited
 * number with the workers and delivers strictly by ticket. Its counters and queues are touched on
 * the UI thread only and need no lock.
 */
#include "ui/link/texture_link.hpp"

#include <utility>

namespace panelora::ui {

// What the link calls while a lease holds it: the window's callbacks, and once the lease ended,
// the callbacks it found.
struct LinkLease::Relay {
    // Guards the targets, which the link thread reads while the UI thread redirects them.
    std::mutex mutex;
    FrameCallback frame;
    GalleryCallback gallery;
    FrameCallback previous_frame;
    GalleryCallback previous_gallery;
};

namespace {

struct FrameRelay {
    std::shared_ptr<LinkLease::Relay> relay;
    void operator()(const core::SharedBytes& image, int window_id) const {
        LinkLease::FrameCallback target;
        {
            const std::lock_guard lock(relay->mutex);
            // Copied under the lock and called after it, so a slow callback does not hold up a
            // lease that is ending.
            target = relay->frame;
        }
        if (target) {
            target(image, window_id);
        }
    }
};

struct GalleryRelay {
    std::shared_ptr<LinkLease::Relay> relay;
    void operator()(long long count) const {
        LinkLease::GalleryCallback target;
        {
            const std::lock_guard lock(relay->mutex);
            target = relay->gallery;
        }
        if (target) {
            target(count);
        }
    }
};

template <typename Relayed, typename Callback>
bool is_relay_of(const Callback& callback, const std::shared_ptr<LinkLease::Relay>& relay) {
    // Null when the callback is empty or holds another type, which then counts as foreign.
    const auto* relayed = callback.template target<Relayed>();
    return relayed != nullptr && relayed->relay == relay;
}

}  // namespace

LinkLease::LinkLease(streaming::PaneloraReceiver& receiver, FrameCallback on_frame,
                     GalleryCallback on_gallery_start)
    : _receiver(receiver), _relay(std::make_shared<Relay>()) {
    // Set before the relays are installed, since the link thread may call them from that moment
    // on.
    _relay->frame = std::move(on_frame);
    _relay->gallery = std::move(on_gallery_start);
    FrameCallback previous_frame = _receiver.exchange_callback(FrameRelay{_relay});
    GalleryCallback previous_gallery = _receiver.exchange_on_gallery_start(GalleryRelay{_relay});
    const std::lock_guard lock(_relay->mutex);
    _relay->previous_frame = std::move(previous_frame);
    _relay->previous_gallery = std::move(previous_gallery);
}

// Example: A finds X, then B finds A's relay. If A ends first, its relay now leads to X and B's
// relay is put back in the receiver. When B ends, it restores A's relay, which still reaches X.
LinkLease::~LinkLease() {
    FrameCallback previous_frame;
    GalleryCallback previous_gallery;
    {
        const std::lock_guard lock(_relay->mutex);
        _relay->frame = _relay->previous_frame;
        _relay->gallery = _relay->previous_gallery;
        previous_frame = _relay->previous_frame;
        previous_gallery = _relay->previous_gallery;
    }
    // When a later window took the link over meanwhile, it stays with that window, which gives
    // back this lease's relay, now passing frames on to what this lease found.
    FrameCallback current_frame = _receiver.exchange_callback(std::move(previous_frame));
    if (!is_relay_of<FrameRelay>(current_frame, _relay)) {
        _receiver.exchange_callback(std::move(current_frame));
    }
    GalleryCallback current_gallery =
        _receiver.exchange_on_gallery_start(std::move(previous_gallery));
    if (!is_relay_of<GalleryRelay>(current_gallery, _relay)) {
        _receiver.exchange_on_gallery_start(std::move(current_gallery));
    }
}

GalleryDecoder::GalleryDecoder(ImageWork work, FitRule fit, Done done)
    : _fit(std::move(fit)),
      _done(std::move(done)),
      _gate(std::make_shared<GuiGate>(work.gui_queue)),
      _tasks(work.workers) {}

GalleryDecoder::~GalleryDecoder() {
    // Results on their way back carry `this`, so the gate closes before any member is destroyed.
    _gate->close();
}

void GalleryDecoder::add(int key, core::SharedBytes bytes) {
    _waiting.push_back({_next_ticket++, key, std::move(bytes)});
    _pump();
}

void GalleryDecoder::clear() {
    ++_epoch;
    _waiting.clear();
    _finished.clear();
    // Skips the forgotten tickets. With 0 to 4 added and 0 and 1 delivered, this goes from 2 to 5,
    // the next image's ticket; otherwise delivery would wait for 2 forever.
    _next_delivery = _next_ticket;
    _in_flight = 0;  // what runs still finishes, but under the old epoch it is not counted
}

void GalleryDecoder::_pump() {
    while (_in_flight < MAX_IN_FLIGHT && !_waiting.empty()) {
        Job job = std::move(_waiting.front());
        _waiting.pop_front();
        ++_in_flight;
        const std::uint64_t epoch = _epoch;
        // The worker uses only copies; `this` is first used back on the UI thread.
        const bool posted = _tasks.post([this, gate = _gate, fit = _fit, job, epoch] {
            const std::string_view bytes = job.bytes ? std::string_view(*job.bytes) : "";
            Result result{job, decode_for_display(bytes, fit)};
            gate->post([this, epoch, result = std::move(result)]() mutable {
                _finish(epoch, std::move(result));
            });
        });
        if (!posted) {
            // A refused image is finished as an error, because a gap in the tickets would block
            // all later ones.
            Result refused{std::move(job), {}};
            refused.decoded.error = "no worker free to decode the image";
            _finish(_epoch, std::move(refused));
        }
    }
}

void GalleryDecoder::_finish(std::uint64_t epoch, Result result) {
    if (epoch != _epoch) {
        // Leaves before the decrement, since clear() has already reset the count.
        return;
    }
    --_in_flight;
    const std::uint64_t ticket = result.job.ticket;
    _finished.emplace(ticket, std::move(result));
    _deliver_ready();
    _pump();
}

void GalleryDecoder::_deliver_ready() {
    if (_delivering) {
        return;  // `done` added an image; the loop below goes on with it
    }
    _delivering = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{_delivering};  // `done` may throw; the queue's drain logs that and goes on
    while (true) {
        const auto ready = _finished.find(_next_delivery);
        if (ready == _finished.end()) {
            break;
        }
        // Moved out and counted before the call, because `done` may call clear(), which empties
        // the map.
        const Result result = std::move(ready->second);
        _finished.erase(ready);
        ++_next_delivery;
        _done(result.job.key, result.job.bytes, result.decoded);
    }
}

}  // namespace panelora::ui
