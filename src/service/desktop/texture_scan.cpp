/*
 * Turns one request of a desktop window into a timed series of orders for the texture link, as a
 * small state machine. Each start method picks a plan and goes through _begin(). From then on
 * advance() first settles whether the connection is still the one the last order went out on, then
 * lets _step() issue at most one order. The delivery methods bring the stage to its end from
 * outside, and due() returns nothing once that end is reached.
 */
#include "service/desktop/texture_scan.hpp"

#include <algorithm>

namespace panelora::service {

TextureScan::Duration TextureScan::texture_id_poll_delay(int polls_so_far) {
    constexpr auto FIRST = std::chrono::milliseconds(100);
    constexpr auto LONGEST = std::chrono::milliseconds(500);
    // The clamp keeps the shift between 0 and 3 whatever the count. A count of 2 gives 200 ms, and
    // 4 gives 800 ms, which the cap below turns into 500.
    const int doublings = std::clamp(polls_so_far - 1, 0, 3);
    return std::min<Duration>(LONGEST, FIRST * (1 << doublings));
}

void TextureScan::gallery(Clock::time_point now, bool debug, Duration delay) {
    _begin(debug ? Plan::debug_gallery : Plan::gallery, now, delay);
}

void TextureScan::cockpit_gallery(Clock::time_point now) {
    _begin(Plan::cockpit_gallery, now, STOP_STREAMS_DELAY);
}

void TextureScan::detected_texture(Clock::time_point now) {
    _begin(Plan::detected_texture, now, Duration::zero());
}

void TextureScan::refresh(Clock::time_point now) {
    _begin(Plan::refresh, now, Duration::zero());
}

void TextureScan::texture(Clock::time_point now, long long texture_id) {
    _begin(Plan::texture, now, Duration::zero());
    // _begin() and _restart() leave this id alone, so it can be set last and the same texture is
    // asked for again after a reconnect.
    _texture_id = texture_id;
}

void TextureScan::cancel() {
    _plan = Plan::none;
    _stage = Stage::idle;
}

void TextureScan::_begin(Plan plan, Clock::time_point now, Duration first_delay) {
    _plan = plan;
    _stage = Stage::idle;
    // Kept because _restart() applies the same first pause again when the link comes back.
    _delay = first_delay;
    _found.reset();
    _timed_out = false;
    _restart(now);
}

// Leaves _stage as it is: a scan that starts over still shows waiting_for_link or lost until its
// first order goes out, and deliveries arriving before then are ignored.
void TextureScan::_restart(Clock::time_point now) {
    _step_index = 0;
    _next = now + _delay;
    _polls = 0;
    _announced.reset();
    _received = 0;
}

bool TextureScan::_active() const {
    switch (_stage) {
        case Stage::complete:
        case Stage::no_textures:
        case Stage::no_id:
            return false;
        default:
            return _plan != Plan::none;
    }
}

std::optional<TextureScan::Clock::time_point> TextureScan::due() const {
    if (!_active()) {
        return std::nullopt;
    }
    return _next;
}

void TextureScan::gallery_announced(long long count) {
    if (_stage != Stage::receiving) {
        return;
    }
    // Pictures may arrive before their count. With three received and then three announced, the
    // scan must complete here, since no further picture would come to do it.
    _announced = count;
    if (count <= 0) {
        _stage = Stage::no_textures;
    } else if (_received >= count) {
        _stage = Stage::complete;
    }
}

void TextureScan::picture_received() {
    if (_stage != Stage::receiving) {
        return;
    }
    ++_received;
    // Until a count is announced the pictures are only added up and the scan stays open.
    if (_announced && _received >= *_announced) {
        _stage = Stage::complete;
    }
}

void TextureScan::texture_received() {
    if (_stage == Stage::texture_requested) {
        _stage = Stage::complete;
    }
}

std::vector<TextureScan::Send> TextureScan::advance(Clock::time_point now, const LinkView& link) {
    if (!_active()) {
        return {};
    }
    const bool waiting = _stage == Stage::waiting_for_link || _stage == Stage::lost;
    if (!link.connected) {
        if (!waiting) {
            // Before its first request a scan waits for the link; after it, it was cut short.
            _stage = _stage == Stage::idle ? Stage::waiting_for_link : Stage::lost;
        }
        _step_index = -1;  // starts over once the link is up
        _next = now + LINK_WATCH;
        return {};
    }
    // Only the first look after the link is back restarts the plan. That sets the index to 0, so
    // further calls during the pause do not push _next away again.
    if (waiting && _step_index < 0) {
        _restart(now);
    } else if (!waiting && _stage != Stage::idle && link.serial != _serial) {
        // The link went down and came back up between two looks: what went out is gone.
        _stage = Stage::lost;
        _restart(now);
    }
    if (now < _next) {
        return {};
    }
    return _step(now, link);
}

std::vector<TextureScan::Send> TextureScan::_step(Clock::time_point now, const LinkView& link) {
    const auto request = [&](Order order, Stage stage, long long texture_id = 0) {
        // Ties the order to its connection, so that advance() can notice a reconnect even when it
        // never saw the link down.
        _serial = link.serial;
        _stage = stage;
        return std::vector<Send>{{order, texture_id}};
    };
    const auto next_step = [&](Duration wait) {
        ++_step_index;
        _next = now + wait;
    };
    // Nothing is left to send, but _next must keep moving so that the owner comes back and a lost
    // link is noticed.
    const auto watch = [&] { _next = now + LINK_WATCH; };
    const bool first = _step_index == 0;

    switch (_plan) {
        case Plan::none:
            return {};
        case Plan::gallery:
        case Plan::debug_gallery:
            if (first) {
                next_step(LINK_WATCH);
                return request(_plan == Plan::gallery ? Order::gallery : Order::debug_gallery,
                               Stage::receiving);
            }
            watch();
            return {};
        // With advance() called on time, stop_streams goes out 500 ms after the start, rescan at
        // 700 ms and gallery at 1700 ms.
        case Plan::cockpit_gallery:
            switch (_step_index) {
                case 0:
                    next_step(RESCAN_DELAY);
                    return request(Order::stop_streams, Stage::preparing);
                case 1:
                    next_step(COCKPIT_GALLERY_DELAY);
                    return request(Order::rescan, Stage::preparing);
                case 2:
                    next_step(LINK_WATCH);
                    return request(Order::gallery, Stage::receiving);
                default:
                    watch();
                    return {};
            }
        case Plan::detected_texture:
            switch (_step_index) {
                case 0:
                    next_step(texture_id_poll_delay(1));
                    return request(Order::request_texture_id, Stage::waiting_for_id);
                case 1:
                    if (link.detected_texture_id > 0) {
                        _found = link.detected_texture_id;
                        next_step(TEXTURE_DELAY);
                        return {};
                    }
                    // Called on time, the polls fall 100, 200, 400 and 800 ms after the request
                    // and then every 500 ms. The tenth miss, at 3800 ms, ends the scan.
                    if (++_polls >= TEXTURE_ID_POLLS) {
                        _stage = Stage::no_id;
                        return {};
                    }
                    _next = now + texture_id_poll_delay(_polls);
                    return {};
                case 2:
                    _texture_id = *_found;
                    next_step(LINK_WATCH);
                    return request(Order::show_texture, Stage::texture_requested, _texture_id);
                default:
                    watch();
                    return {};
            }
        case Plan::refresh:
            switch (_step_index) {
                case 0:
                    next_step(REFRESH_POLL);
                    return request(Order::request_texture_id, Stage::waiting_for_id);
                case 1:
                    // An id and the twentieth miss both lead on to the gallery order in this same
                    // call. Misses 1 to 19 return early, so giving up takes about two seconds.
                    if (link.detected_texture_id > 0) {
                        _found = link.detected_texture_id;
                    } else if (++_polls < REFRESH_POLLS) {
                        _next = now + REFRESH_POLL;
                        return {};
                    } else {
                        _timed_out = true;
                    }
                    next_step(LINK_WATCH);
                    return request(Order::gallery, Stage::receiving);
                default:
                    watch();
                    return {};
            }
        case Plan::texture:
            if (first) {
                next_step(LINK_WATCH);
                return request(Order::show_texture, Stage::texture_requested, _texture_id);
            }
            watch();
            return {};
    }
    return {};
}

}  // namespace panelora::service
