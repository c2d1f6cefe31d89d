#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/formats/shared_bytes.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "layouts/export/picture_source.hpp"
#include "service/desktop/texture_scan.hpp"
#include "streaming/plugin_stream.hpp"
#include "streaming/receiver.hpp"

namespace panelora::service {

class DesktopLink;

// What a hold's scan reports: where it stands now, and what it just had the link send.
struct ScanReport {
    TextureScan::Stage stage = TextureScan::Stage::idle;
    std::vector<TextureScan::Send> sent;
    std::optional<long long> found_texture_id;
    bool timed_out = false;  // a refresh that asked for the gallery without the id
};

// One window's claim on the desktop's texture link. The link runs while any hold lasts; every
// hold gets every frame and every gallery announcement the link receives, and asks the plugin
// for what it needs through the typed operations below (never the plugin's command letters).
// Ending the hold (destroying it) gives the link back: none of its callbacks runs once the
// destructor has returned, a texture it had the plugin stream is withdrawn, and the last hold's
// end stops the link after the service's grace period.
//
// A hold also drives one TextureScan (texture_scan.hpp): the scan's waits run as delayed tasks of
// the workers' quick lane, its orders go out through this hold, and every change of its stage is
// reported to the scan callback.
//
// Threads: made and ended on one thread (the UI thread); the operations may be called from any
// thread. The callbacks run on the link thread or a worker thread, one at a time per hold, and
// must only hand over (never call back into the hold): they run under the hold's lock.
class LinkHold {
  public:
    using FrameCallback = streaming::PaneloraReceiver::FrameCallback;
    using GalleryCallback = streaming::PaneloraReceiver::GalleryCallback;
    using ScanCallback = std::function<void(const ScanReport& report)>;

    ~LinkHold();
    LinkHold(const LinkHold&) = delete;
    LinkHold& operator=(const LinkHold&) = delete;

    // The callbacks: replaced at once, and handed back, so that a borrower can restore them.
    FrameCallback set_on_frame(FrameCallback callback);
    GalleryCallback set_on_gallery_start(GalleryCallback callback);
    void set_on_scan(ScanCallback callback);

    // One line each to the plugin; false while the link is not connected. They do not wait for
    // an answer: what comes back arrives through the callbacks and the link's fields.
    bool request_gallery(bool debug = false);  // every candidate texture, one frame each
    bool show_texture(long long texture_id);   // stream this texture (withdrawn at the end)
    bool stop_streams();                       // no window wanted any more; images forgotten
    bool rescan();                             // the plugin looks for its windows again
    bool reload_layout() { return rescan(); }  // after a layout was stored
    bool request_texture_id();                 // the detected texture id, asked afresh
    // Tells the plugin which windows are wanted (REQUESTED_WINDOWS).
    void sync_subscriptions();
    // The window the desktop's views are focused on.
    void set_active_window(int window_id);

    // The scan this hold drives (a new one replaces the one under way).
    void scan_gallery(bool debug, TextureScan::Duration delay = TextureScan::GALLERY_DELAY);
    void scan_cockpit_gallery();
    void scan_detected_texture();
    void scan_refresh();
    void scan_texture(long long texture_id);
    void cancel_scan();
    // The texture the scan asked for has been taken: the scan is complete.
    void texture_taken();
    TextureScan::Stage scan_stage() const;

    DesktopLink& link() const { return _link; }

    struct Slot;

  private:
    friend class DesktopLink;
    LinkHold(DesktopLink& link, std::shared_ptr<Slot> slot);
    void _begin_scan(
        const std::function<void(TextureScan&, TextureScan::Clock::time_point)>& begin);
    void _advance();
    // Caller holds the slot's lock.
    void _advance_locked();
    void _perform_locked(const TextureScan::Send& send);

    DesktopLink& _link;
    std::shared_ptr<Slot> _slot;
    // Last: closed first, so that no scan step runs once the hold is gone.
    core::TaskGroup _tasks;
};

// The desktop's texture link (the desktop windows' connection to the companion plugin, beside the
// service's own) and its one owner. Windows take holds on it; it runs while one is held, stops
// after the grace period once none is, and hands every frame and gallery announcement to every
// hold. The service resets it when the aircraft changes: the connection starts afresh, and it
// comes straight back for the holds there are.
//
// Threads: hold() on the UI thread; the reads and the service's hooks on any thread. The frame and
// gallery callbacks of the receiver run on the link thread. `_mutex` guards the list of holds and
// the stop bookkeeping; each hold has a lock of its own for its callbacks and scan.
class DesktopLink {
  public:
    DesktopLink(core::State& state, core::WorkerPool& workers, streaming::ReceiverOptions receiver,
                std::chrono::milliseconds stop_grace);
    // Stops the link. Every hold must have ended before.
    ~DesktopLink();
    DesktopLink(const DesktopLink&) = delete;
    DesktopLink& operator=(const DesktopLink&) = delete;

    // A claim on the link, starting it when it does not run.
    std::unique_ptr<LinkHold> hold(LinkHold::FrameCallback on_frame = {},
                                   LinkHold::GalleryCallback on_gallery_start = {});
    std::size_t hold_count() const;

    // The link's state, as the plugin reported it last.
    bool running() const { return _receiver.running(); }
    bool connected() const { return _receiver.connected(); }
    long long connection_serial() const { return _receiver.connection_serial(); }
    long long detected_texture_id() const { return _receiver.detected_texture_id(); }
    streaming::WindowMap windows() const { return _receiver.windows(); }
    std::map<int, streaming::WindowRect> window_rects() const { return _receiver.window_rects(); }
    std::pair<int, int> texture_size() const { return _receiver.texture_size(); }
    std::string aircraft_name() const { return _receiver.aircraft_name(); }
    std::string texture_name() const { return _receiver.texture_name(); }
    std::map<int, core::SharedBytes> window_images() const { return _receiver.window_images(); }
    std::map<int, double> window_fps() const { return _receiver.window_fps(); }
    TextureScan::LinkView view() const;

    // The aircraft export's source of pictures: a hold of its own while the export has its
    // callbacks installed.
    layouts::PictureSource& picture_source();

    // For the service's aircraft-change reset (the service loop): whether the link runs, its stop,
    // and its reset, after which it starts again while holds remain.
    void stop_for_aircraft_change();
    void reset_for_aircraft_change();

  private:
    friend class LinkHold;
    class Pictures;

    void _release(const std::shared_ptr<LinkHold::Slot>& slot);
    void _on_frame(const core::SharedBytes& image, int window_id);
    void _on_gallery_start(long long count);
    void _on_link_changed();
    std::vector<std::shared_ptr<LinkHold::Slot>> _slots_copy() const;
    bool _send(const std::string& line) { return _receiver.send_command(line); }

    const std::chrono::milliseconds _stop_grace;
    streaming::PaneloraReceiver _receiver;
    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<LinkHold::Slot>> _slots;
    std::uint64_t _stop_generation = 0;  // a pending stop finds another number after a new hold
    std::unique_ptr<Pictures> _pictures;
    // Last: closed first, so that no pending stop runs once the link is going.
    core::TaskGroup _tasks;
};

}  // namespace panelora::service
