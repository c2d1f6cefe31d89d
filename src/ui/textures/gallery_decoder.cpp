/*
 * Turns queued images into results that come out in the order the images went in, though workers
 * may finish out of order. Each image gets a ticket in add(), _pump() keeps the workers supplied,
 * and _finish() files results by ticket until _deliver_ready() can pass on the next one due.
 */
#include "ui/textures/gallery_decoder.hpp"

#include <string_view>
#include <utility>

namespace panelora::ui {

GalleryDecoder::GalleryDecoder(Handover& handover, QObject* receiver, FitRule fit, Done done)
    : _handover(handover), _receiver(receiver), _fit(std::move(fit)), _done(std::move(done)) {}

void GalleryDecoder::add(int key, core::SharedBytes bytes) {
    _waiting.push_back({_next_ticket++, key, std::move(bytes)});
    _pump();
}

void GalleryDecoder::clear() {
    ++_epoch;
    _waiting.clear();
    _finished.clear();
    // Tickets do not restart: after tickets 0 to 4, the next image gets 5 and delivery waits for
    // 5.
    _next_delivery = _next_ticket;
    _in_flight = 0;  // what runs still finishes, but under the old epoch it is not counted
}

void GalleryDecoder::_pump() {
    while (_in_flight < MAX_IN_FLIGHT && !_waiting.empty()) {
        Job job = std::move(_waiting.front());
        _waiting.pop_front();
        ++_in_flight;
        const std::uint64_t epoch = _epoch;
        const bool posted = _handover.run(
            _receiver,
            [fit = _fit, job] {
                const std::string_view bytes = job.bytes ? std::string_view(*job.bytes) : "";
                return Result{job, decode_for_display(bytes, fit)};
            },
            [this, epoch](const Result& result) { _finish(epoch, result); });
        // A refused job is filed as a failed result, since a ticket that never arrived would block
        // all later ones.
        if (!posted) {
            Result refused{std::move(job), {}};
            refused.decoded.error = "no worker free to decode the image";
            _finish(_epoch, std::move(refused));
        }
    }
}

void GalleryDecoder::_finish(std::uint64_t epoch, Result result) {
    // clear() has already zeroed `_in_flight`, so counting a stale result would make it too low.
    if (epoch != _epoch) {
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
        // If ticket 1 finishes before 0, it stays in the map until 0 is in; then both go out.
        const auto ready = _finished.find(_next_delivery);
        if (ready == _finished.end()) {
            break;
        }
        // Taken out of the map first, because `_done` may call clear() or add() and change it.
        const Result result = std::move(ready->second);
        _finished.erase(ready);
        ++_next_delivery;
        _done(result.job.key, result.job.bytes, result.decoded);
    }
}

}  // namespace panelora::ui
