/*
 * Shares one plugin connection among several holds and drives a scan for each. What the receiver
 * delivers passes through a copy of the slot list to the active slots, first to the callback and
 * then to the scan, under the slot's lock. Orders go the other way: a scan being started, a due
 * time or newly detected windows lead to LinkHold::_advance_locked(), which sends what the scan
 * returns and posts the next step. No slot's lock is waited for while the link's own _mutex is
 * held.
 */
#include "service/desktop/desktop_link.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace panelora::service {

using Clock = TextureScan::Clock;

// What the link and a hold share: the hold's callbacks and its scan, under the hold's lock.
struct LinkHold::Slot {
    std::mutex mutex;
    // Cleared under the lock by _release(), so that a delivery still walking an older copy of the
    // list skips this slot.
    bool active = true;
    FrameCallback frame;
    GalleryCallback gallery;
    ScanCallback on_scan;
    TextureScan scan;
    std::optional<Clock::time_point> step_at;  // when the pending scan step is due
    std::function<void()> wake;                // the link changed: the scan looks again
    // Stays set until the hold ends once a texture line went out; it tells _release() that there
    // is a texture to withdraw.
    bool streams_texture = false;
};

namespace {

// "O{id}", built in place (the operator+ of a literal and a temporary string trips a false
// overlap warning of GCC 12).
std::string texture_line(long long texture_id) {
    std::string line = "O";
    line += std::to_string(texture_id);
    return line;
}

// Caller holds the slot's lock, and the scan callback runs under it. Without a new stage or an
// order sent there is no report.
void report(LinkHold::Slot& slot, TextureScan::Stage before, std::vector<TextureScan::Send> sent) {
    if (!slot.on_scan || (slot.scan.stage() == before && sent.empty())) {
        return;
    }
    slot.on_scan(ScanReport{.stage = slot.scan.stage(),
                            .sent = std::move(sent),
                            .found_texture_id = slot.scan.found_texture_id(),
                            .timed_out = slot.scan.timed_out()});
}

}  // namespace

// --- LinkHold ------------------------------------------------------------------------------------

LinkHold::LinkHold(DesktopLink& link, std::shared_ptr<Slot> slot)
    : _link(link), _slot(std::move(slot)), _tasks(link._tasks.pool()) {
    const std::lock_guard lock(_slot->mutex);
    // Only posts, because the link calls it with the slot's lock held and _advance() takes that
    // same lock.
    _slot->wake = [this] { _tasks.post_quick([this] { _advance(); }); };
}

// The tasks close first, since a scan step uses this object and its slot. The release then waits
// on the slot's lock, so a hold must not be destroyed from inside one of its own callbacks.
LinkHold::~LinkHold() {
    _tasks.close();
    _link._release(_slot);
}

// The swap waits on the slot's lock for a frame being delivered, so the callback handed back is no
// longer running once this returns.
LinkHold::FrameCallback LinkHold::set_on_frame(FrameCallback callback) {
    const std::lock_guard lock(_slot->mutex);
    return std::exchange(_slot->frame, std::move(callback));
}

LinkHold::GalleryCallback LinkHold::set_on_gallery_start(GalleryCallback callback) {
    const std::lock_guard lock(_slot->mutex);
    return std::exchange(_slot->gallery, std::move(callback));
}

void LinkHold::set_on_scan(ScanCallback callback) {
    const std::lock_guard lock(_slot->mutex);
    _slot->on_scan = std::move(callback);
}

bool LinkHold::request_gallery(bool debug) {
    return _link._send(debug ? "G+" : "G");
}

bool LinkHold::show_texture(long long texture_id) {
    if (!_link._send(texture_line(texture_id))) {
        return false;
    }
    const std::lock_guard lock(_slot->mutex);
    _slot->streams_texture = true;
    return true;
}

bool LinkHold::stop_streams() {
    const bool sent = _link._send("S0");
    // What a reader finds next is then new, also when the line could not go out.
    _link._receiver.clear_images();
    return sent;
}

bool LinkHold::rescan() {
    return _link._send("D");
}

bool LinkHold::request_texture_id() {
    // An earlier answer must not be taken for the new one.
    _link._receiver.forget_detected_texture_id();
    return _link._receiver.request_texture_id();
}

void LinkHold::sync_subscriptions() {
    _link._receiver.sync_subscriptions();
}

void LinkHold::set_active_window(int window_id) {
    _link._receiver.set_window(window_id);
}

void LinkHold::scan_gallery(bool debug, TextureScan::Duration delay) {
    _begin_scan([&](TextureScan& scan, Clock::time_point now) { scan.gallery(now, debug, delay); });
}

void LinkHold::scan_cockpit_gallery() {
    _begin_scan([](TextureScan& scan, Clock::time_point now) { scan.cockpit_gallery(now); });
}

void LinkHold::scan_detected_texture() {
    _begin_scan([](TextureScan& scan, Clock::time_point now) { scan.detected_texture(now); });
}

void LinkHold::scan_refresh() {
    _begin_scan([](TextureScan& scan, Clock::time_point now) { scan.refresh(now); });
}

void LinkHold::scan_texture(long long texture_id) {
    _begin_scan(
        [texture_id](TextureScan& scan, Clock::time_point now) { scan.texture(now, texture_id); });
}

void LinkHold::cancel_scan() {
    const std::lock_guard lock(_slot->mutex);
    const TextureScan::Stage before = _slot->scan.stage();
    _slot->scan.cancel();
    report(*_slot, before, {});
}

void LinkHold::texture_taken() {
    const std::lock_guard lock(_slot->mutex);
    const TextureScan::Stage before = _slot->scan.stage();
    _slot->scan.texture_received();
    report(*_slot, before, {});
}

TextureScan::Stage LinkHold::scan_stage() const {
    const std::lock_guard lock(_slot->mutex);
    return _slot->scan.stage();
}

// Starts the scan and takes its first step under one lock, on the caller's thread, so that no
// frame or other step gets in between.
void LinkHold::_begin_scan(const std::function<void(TextureScan&, Clock::time_point)>& begin) {
    const std::lock_guard lock(_slot->mutex);
    begin(_slot->scan, Clock::now());
    _advance_locked();
}

void LinkHold::_advance() {
    const std::lock_guard lock(_slot->mutex);
    if (_slot->active) {
        _advance_locked();
    }
}

// One scan step: the scan gets the time and the link's present state, returns its orders, and is
// then asked when to look again. step_at notes the wake-up already booked.
void LinkHold::_advance_locked() {
    const Clock::time_point now = Clock::now();
    TextureScan& scan = _slot->scan;
    const TextureScan::Stage before = scan.stage();
    std::vector<TextureScan::Send> sent = scan.advance(now, _link.view());
    for (const TextureScan::Send& send : sent) {
        _perform_locked(send);
    }
    report(*_slot, before, std::move(sent));

    const std::optional<Clock::time_point> due = scan.due();
    // With a step pending at 100 ms and the scan due at 300 ms, nothing is posted: the step at 100
    // looks again and books 300. If the scan is due at 50 instead, a second step is posted and
    // step_at becomes 50; the one for 100 still runs, as an extra look.
    if (!due || (_slot->step_at && *_slot->step_at <= *due)) {
        return;  // nothing left, or an earlier step is pending and looks again
    }
    _slot->step_at = *due;
    const Clock::time_point at = *due;
    _tasks.post_quick_after(std::max(Clock::duration::zero(), at - now), [this, at] {
        {
            const std::lock_guard lock(_slot->mutex);
            // A step overtaken by an earlier one finds another time here, or none, and leaves the
            // newer booking alone.
            if (_slot->step_at == at) {
                _slot->step_at.reset();
            }
        }
        _advance();
    });
}

// Goes to the link and its receiver directly, because the public show_texture() would lock the
// slot's mutex, which the caller already holds. The result of a send counts only for show_texture,
// where it decides whether there is a texture to withdraw.
void LinkHold::_perform_locked(const TextureScan::Send& send) {
    using Order = TextureScan::Order;
    switch (send.order) {
        case Order::stop_streams:
            _link._send("S0");
            _link._receiver.clear_images();
            return;
        case Order::rescan:
            _link._send("D");
            return;
        case Order::gallery:
            _link._send("G");
            return;
        case Order::debug_gallery:
            _link._send("G+");
            return;
        case Order::request_texture_id:
            _link._receiver.forget_detected_texture_id();
            _link._receiver.request_texture_id();
            return;
        case Order::show_texture:
            if (_link._send(texture_line(send.texture_id))) {
                _slot->streams_texture = true;
            }
            return;
    }
}

// --- The export's pictures -----------------------------------------------------------------------

// The aircraft export borrows and gives back its callbacks as it would a link's own slot; here
// they are a hold of its own, taken while either is installed. The export may give them back from
// within one of them (its last picture ends it), so the hold's callbacks only forward, and the
// hold ends on a worker rather than in the callback.
class DesktopLink::Pictures final : public layouts::PictureSource {
  public:
    explicit Pictures(DesktopLink& link) : _link(link) {}

    bool connected() const override { return _link.connected(); }
    bool send_command(std::string_view line) override { return _link._send(std::string(line)); }
    PictureCallback exchange_picture_callback(PictureCallback callback) override {
        return _exchange(_picture, std::move(callback));
    }
    ScanStartCallback exchange_scan_start_callback(ScanStartCallback callback) override {
        return _exchange(_scan_start, std::move(callback));
    }
    std::string aircraft_name() const override { return _link.aircraft_name(); }

    // Before the link goes: the hold ends now.
    void end() {
        // Declared outside the lock's block, so the hold is destroyed after _mutex is released.
        // Its destructor waits for a running callback, and that callback may itself be waiting for
        // _mutex.
        std::unique_ptr<LinkHold> hold;
        {
            const std::lock_guard lock(_mutex);
            hold = std::move(_hold);
        }
    }

  private:
    // Keeps the hold in step with the pair of callbacks: the first one installed takes it, and
    // clearing one while the other is still installed leaves it in place.
    template <typename Callback>
    Callback _exchange(Callback& slot, Callback callback) {
        const std::lock_guard lock(_mutex);
        Callback previous = std::exchange(slot, std::move(callback));
        const bool wanted = _picture || _scan_start;
        if (wanted && !_hold) {
            _hold = _link.hold(
                [this](const core::SharedBytes& image, int id) {
                    PictureCallback target;
                    {
                        // Only the copy is made under the lock; the target is called without it,
                        // as it may enter _exchange() again.
                        const std::lock_guard inner(_mutex);
                        target = _picture;
                    }
                    if (target) {
                        target(image, id);
                    }
                },
                [this](long long count) {
                    ScanStartCallback target;
                    {
                        const std::lock_guard inner(_mutex);
                        target = _scan_start;
                    }
                    if (target) {
                        target(count);
                    }
                });
        } else if (!wanted && _hold) {
            _link._tasks.post([this] {
                std::unique_ptr<LinkHold> idle;
                {
                    const std::lock_guard inner(_mutex);
                    // Asked again, because a callback may have been installed since this was
                    // posted; the hold is then kept.
                    if (!_picture && !_scan_start) {
                        idle = std::move(_hold);
                    }
                }
            });
        }
        return previous;
    }

    DesktopLink& _link;
    mutable std::mutex _mutex;
    PictureCallback _picture;
    ScanStartCallback _scan_start;
    std::unique_ptr<LinkHold> _hold;
};

// --- DesktopLink ---------------------------------------------------------------------------------

DesktopLink::DesktopLink(core::State& state, core::WorkerPool& workers,
                         streaming::ReceiverOptions receiver, std::chrono::milliseconds stop_grace)
    : _stop_grace(stop_grace),
      _receiver(state, std::move(receiver)),
      _pictures(std::make_unique<Pictures>(*this)),
      _tasks(workers) {
    _receiver.set_callback(
        [this](const core::SharedBytes& image, int window_id) { _on_frame(image, window_id); });
    _receiver.set_on_gallery_start([this](long long count) { _on_gallery_start(count); });
    _receiver.set_on_windows_detected([this](const streaming::WindowMap&, const std::string&,
                                             const std::string&) { _on_link_changed(); });
}

// Ending the pictures' hold can post a delayed stop, so it comes before the tasks are closed. The
// receiver is then stopped directly, without the grace period.
DesktopLink::~DesktopLink() {
    _pictures->end();
    _tasks.close();
    _receiver.stop();
}

std::unique_ptr<LinkHold> DesktopLink::hold(LinkHold::FrameCallback on_frame,
                                            LinkHold::GalleryCallback on_gallery_start) {
    auto slot = std::make_shared<LinkHold::Slot>();
    slot->frame = std::move(on_frame);
    slot->gallery = std::move(on_gallery_start);
    {
        const std::lock_guard lock(_mutex);
        // Listed before the receiver starts, so the first frame of a fresh connection already
        // reaches this slot.
        _slots.push_back(slot);
        ++_stop_generation;
    }
    _receiver.start();  // returns at once while the link runs
    return std::unique_ptr<LinkHold>(new LinkHold(*this, std::move(slot)));
}

layouts::PictureSource& DesktopLink::picture_source() {
    return *_pictures;
}

std::size_t DesktopLink::hold_count() const {
    const std::lock_guard lock(_mutex);
    return _slots.size();
}

TextureScan::LinkView DesktopLink::view() const {
    return {.connected = _receiver.connected(),
            .serial = _receiver.connection_serial(),
            .detected_texture_id = _receiver.detected_texture_id()};
}

// Silences the slot, takes it off the list, then undoes what it caused at the plugin and the link.
// A delivery under way may keep the slot alive in its copy of the list, so erasing it alone would
// not be enough.
void DesktopLink::_release(const std::shared_ptr<LinkHold::Slot>& slot) {
    bool streamed_texture = false;
    {
        // Waits for a callback of the hold that runs now; none runs after this.
        const std::lock_guard lock(slot->mutex);
        slot->active = false;
        streamed_texture = slot->streams_texture;
        slot->frame = nullptr;
        slot->gallery = nullptr;
        slot->on_scan = nullptr;
        slot->wake = nullptr;
    }
    std::size_t remaining = 0;
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(_mutex);
        std::erase(_slots, slot);
        remaining = _slots.size();
        // Example: the last release makes the number 7, and its stop keeps 7. A hold opened within
        // the grace period makes it 8, so that stop returns; when this hold ends, its release
        // makes it 9 and begins a full grace period.
        generation = ++_stop_generation;
    }
    if (streamed_texture) {
        // The plugin streams a texture until its state for the connection is reset; the windows
        // still wanted come back with the subscription.
        _send("D");
        _receiver.sync_subscriptions();
    }
    if (remaining > 0) {
        return;
    }
    // A window that closes while another opens (one viewer for the next) keeps the connection.
    _tasks.post_after(_stop_grace, [this, generation] {
        {
            const std::lock_guard lock(_mutex);
            if (generation != _stop_generation || !_slots.empty()) {
                return;
            }
        }
        _receiver.stop();
        // A hold may register while the stop runs, and its own start() may have returned at once
        // because the link still ran. The second look at the list catches that.
        bool held_again = false;
        {
            const std::lock_guard lock(_mutex);
            held_again = !_slots.empty();
        }
        if (held_again) {
            _receiver.start();  // a hold came while the link was stopping
        }
    });
}

// With a copy, callbacks run without _mutex, and the shared pointers keep each slot alive until
// the walk is over.
std::vector<std::shared_ptr<LinkHold::Slot>> DesktopLink::_slots_copy() const {
    const std::lock_guard lock(_mutex);
    return _slots;
}

void DesktopLink::_on_frame(const core::SharedBytes& image, int window_id) {
    for (const auto& slot : _slots_copy()) {
        const std::lock_guard lock(slot->mutex);
        if (!slot->active) {
            continue;
        }
        if (slot->frame) {
            slot->frame(image, window_id);
        }
        const TextureScan::Stage before = slot->scan.stage();
        // Told after the frame callback, so the hold already has the picture when a report of the
        // new stage arrives.
        slot->scan.picture_received();
        report(*slot, before, {});
    }
}

void DesktopLink::_on_gallery_start(long long count) {
    for (const auto& slot : _slots_copy()) {
        const std::lock_guard lock(slot->mutex);
        if (!slot->active) {
            continue;
        }
        if (slot->gallery) {
            slot->gallery(count);
        }
        const TextureScan::Stage before = slot->scan.stage();
        slot->scan.gallery_announced(count);
        report(*slot, before, {});
    }
}

// Lets scans look at the link's new state now instead of waiting for their next due time.
void DesktopLink::_on_link_changed() {
    for (const auto& slot : _slots_copy()) {
        const std::lock_guard lock(slot->mutex);
        if (slot->active && slot->wake) {
            slot->wake();
        }
    }
}

// Leaves the slots in the list, from which reset_for_aircraft_change() tells whether to start the
// link again.
void DesktopLink::stop_for_aircraft_change() {
    _receiver.stop();
}

void DesktopLink::reset_for_aircraft_change() {
    _receiver.reset();
    if (hold_count() > 0) {
        _receiver.start();
    }
}

}  // namespace panelora::service
