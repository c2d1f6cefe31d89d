#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/formats/shared_bytes.hpp"
#include "core/runtime/worker_pool.hpp"
#include "streaming/receiver.hpp"
#include "ui/common/gui_queue.hpp"
#include "ui/textures/texture_rules.hpp"

class QWidget;

namespace panelora::ui {

// Where the texture dialogs decode and save images, and how the results come back.
struct ImageWork {
    GuiQueue& gui_queue;
    core::WorkerPool& workers;
};

// The file dialog of "💾 Save Image": the chosen path, empty when the user cancelled.
using SaveFileChooser = std::function<QString(QWidget* parent, const QString& proposed_name)>;

// What the two gallery windows work with. The references outlive the windows.
struct TextureDialogDeps {
    streaming::PaneloraReceiver& receiver;  // the desktop's texture link, started by its owner
    ImageWork work;
    SaveFileChooser choose_save_file = {};  // empty: the platform's file dialog
};

// A window's hold on the texture link's frame and gallery-start callbacks: its own are installed
// when the lease is made, and those it found are given back when the lease ends. Windows may let
// go in any order: one that ends while a later window holds the link passes the frames it still
// gets on to the callbacks it found, so every window ends up giving back what it took.
//
// Threads: made and ended on one thread (the UI thread); the callbacks run on the link thread.
class LinkLease {
  public:
    using FrameCallback = streaming::PaneloraReceiver::FrameCallback;
    using GalleryCallback = streaming::PaneloraReceiver::GalleryCallback;

    LinkLease(streaming::PaneloraReceiver& receiver, FrameCallback on_frame,
              GalleryCallback on_gallery_start);
    ~LinkLease();
    LinkLease(const LinkLease&) = delete;
    LinkLease& operator=(const LinkLease&) = delete;

    struct Relay;

  private:
    streaming::PaneloraReceiver& _receiver;
    std::shared_ptr<Relay> _relay;
};

// Decodes a window's images on the worker pool, a few at a time so that a burst of frames does
// not crowd out the pool's other work, and hands each result to `done` on the UI thread in the
// order the images were added.
//
// Threads: UI thread, apart from the decoding. Destroying it waits for a decode under way.
class GalleryDecoder {
  public:
    using Done =
        std::function<void(int key, const core::SharedBytes& bytes, const DecodedImage& decoded)>;
    static constexpr int MAX_IN_FLIGHT = 2;

    GalleryDecoder(ImageWork work, FitRule fit, Done done);
    ~GalleryDecoder();
    GalleryDecoder(const GalleryDecoder&) = delete;
    GalleryDecoder& operator=(const GalleryDecoder&) = delete;

    void add(int key, core::SharedBytes bytes);
    // Forgets the images not yet delivered: their results never reach `done`.
    void clear();
    // Nothing waits, nothing is being decoded.
    bool idle() const { return _waiting.empty() && _in_flight == 0 && _finished.empty(); }

  private:
    struct Job {
        std::uint64_t ticket = 0;
        int key = 0;
        core::SharedBytes bytes;
    };
    struct Result {
        Job job;
        DecodedImage decoded;
    };

    void _pump();
    void _finish(std::uint64_t epoch, Result result);
    void _deliver_ready();

    FitRule _fit;
    Done _done;
    std::shared_ptr<GuiGate> _gate;
    std::deque<Job> _waiting;
    std::map<std::uint64_t, Result> _finished;  // decoded ahead of an earlier image
    std::uint64_t _next_ticket = 0;
    std::uint64_t _next_delivery = 0;
    std::uint64_t _epoch = 0;
    int _in_flight = 0;
    bool _delivering = false;
    // Last: closed first, while what its tasks reach still exists.
    core::TaskGroup _tasks;
};

}  // namespace panelora::ui
