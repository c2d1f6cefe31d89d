#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>

#include "core/formats/shared_bytes.hpp"
#include "ui/common/handover.hpp"
#include "ui/textures/texture_rules.hpp"

namespace panelora::ui {

// Decodes a window's images on the worker pool, a few at a time so that a burst of frames does
// not crowd out the pool's other work, and hands each result to `done` on the UI thread in the
// order the images were added, while the window (`receiver`) exists.
//
// Threads: UI thread, apart from the decoding.
class GalleryDecoder {
  public:
    using Done =
        std::function<void(int key, const core::SharedBytes& bytes, const DecodedImage& decoded)>;
    static constexpr int MAX_IN_FLIGHT = 2;

    // `receiver` owns the decoder (it is the window the results are for).
    GalleryDecoder(Handover& handover, QObject* receiver, FitRule fit, Done done);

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

    Handover& _handover;
    QObject* _receiver;
    FitRule _fit;
    Done _done;
    std::deque<Job> _waiting;
    std::map<std::uint64_t, Result> _finished;  // decoded ahead of an earlier image
    std::uint64_t _next_ticket = 0;
    std::uint64_t _next_delivery = 0;
    std::uint64_t _epoch = 0;
    int _in_flight = 0;
    bool _delivering = false;
};

}  // namespace panelora::ui
