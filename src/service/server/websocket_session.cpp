/*
 * Carries one WebSocket client, with messages read chunk by chunk and everything sent after
 * `start` passing through one queue. A send lands in `_queue`, a posted `_start_write` moves items
 * into `_batch` and builds buffers over them, `_write_some` and `_on_write_some` alternate until
 * those are used up, and `_on_written` settles the batch. Control frames from the WebSocket layer
 * join the same queue, so two writes never overlap on the socket. `handshake` and `write_now`
 * write directly and therefore belong before `start`. `_closing` still lets the close frame out,
 * while `_failed` means the socket is closed and what was queued has been given up.
 */
#include "service/server/websocket_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/websocket.hpp>
#include <span>

#if defined(__linux__)
#include <linux/sockios.h>
#include <sys/ioctl.h>
#elif defined(__APPLE__)
#include <sys/socket.h>
#endif

#include "core/runtime/logger.hpp"
#include "service/server/connection_limits.hpp"

namespace panelora::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

namespace {

// Makes `co_await` return the error code in a tuple instead of throwing it, so that a lost
// connection is an ordinary result in the coroutines below.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// One system call carries at most this much.
constexpr std::size_t MAX_BATCH_ITEMS = 64;
constexpr std::size_t MAX_BATCH_BYTES = 256 * 1024;
// The most buffers Asio hands to one system call, and the most bytes one write offers: Windows
// completes a write only once the socket has taken all of it, so a bounded piece keeps a slow
// reader's progress visible there too (POSIX takes what fits and says how much).
constexpr std::size_t MAX_BUFFERS_PER_WRITE = 64;
constexpr std::size_t MAX_WRITE_BYTES = 256 * 1024;

// Bytes written to the socket that the peer has not acknowledged yet; nullopt where the system
// does not say.
std::optional<std::size_t> unacknowledged_bytes([[maybe_unused]] asio::ip::tcp::socket& socket) {
    [[maybe_unused]] int bytes = 0;
#if defined(__linux__)
    if (::ioctl(socket.native_handle(), SIOCOUTQ, &bytes) == 0 && bytes >= 0) {
        return static_cast<std::size_t>(bytes);
    }
#elif defined(__APPLE__)
    socklen_t length = sizeof bytes;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_NWRITE, &bytes, &length) == 0 &&
        bytes >= 0) {
        return static_cast<std::size_t>(bytes);
    }
#endif
    return std::nullopt;
}

// Posts the handler instead of calling it: the callers are often in the middle of a loop over
// `_queue` or `_batch`, and a handler that ran at once could start another write and change the
// queue under them.
void complete(QueuedWriteStream::WriteHandler handler, boost::system::error_code error,
              std::size_t written, const asio::any_io_executor& executor) {
    asio::post(executor, [handler = std::move(handler), error, written]() mutable {
        std::move(handler)(error, written);
    });
}

}  // namespace

// Picks the shortest of the three length forms. A text of 5 bytes gives 0x81 0x05; one of 200
// bytes gives 0x81, 126, 0x00, 0xC8. `length` must include a display frame's window id byte, which
// `_start_write` appends after these bytes; with it the longest header fills the array of 11.
WebSocketSession::FrameHeader WebSocketSession::FrameHeader::unmasked(bool text,
                                                                      std::size_t length) {
    FrameHeader header;
    header.bytes[0] = 0x80 | (text ? 0x1 : 0x2);  // final fragment, text or binary
    if (length < 126) {
        header.bytes[1] = static_cast<unsigned char>(length);
        header.size = 2;
    } else if (length <= 0xFFFF) {
        header.bytes[1] = 126;
        header.bytes[2] = static_cast<unsigned char>(length >> 8);
        header.bytes[3] = static_cast<unsigned char>(length);
        header.size = 4;
    } else {
        header.bytes[1] = 127;
        // Highest byte first: 65536 is shifted right by 16 at i = 5, which puts a 1 in bytes[7]
        // and leaves the other seven zero. The widening to 64 bits keeps the shift by 56 defined
        // where `std::size_t` has 32.
        for (std::size_t i = 0; i < 8; ++i) {
            header.bytes[2 + i] = static_cast<unsigned char>(std::uint64_t{length} >> (56 - 8 * i));
        }
        header.size = 10;
    }
    return header;
}

WebSocketSession::WebSocketSession(asio::ip::tcp::socket socket, SessionLimits limits,
                                   PartialMessageBudget* budget)
    : _ws(std::move(socket)),
      _limits(limits),
      _budget(budget),
      _room(_ws.get_executor()),
      _pause(_ws.get_executor()),
      _pong_wait(_ws.get_executor()) {
    // Room for a full batch is taken once. `_buffers` points into the elements of `_batch` and
    // `_headers`, so neither may reallocate while a batch is being filled; each item needs at most
    // two buffers, its header and its payload.
    _batch.reserve(MAX_BATCH_ITEMS);
    _headers.reserve(MAX_BATCH_ITEMS);
    _buffers.reserve(2 * MAX_BATCH_ITEMS);
    // The error code overloads keep the constructor from throwing when the peer has already gone;
    // the address is then empty. It is read now because a closed socket can no longer tell it.
    boost::system::error_code error;
    auto& tcp = _ws.next_layer().socket();
    tcp.set_option(asio::ip::tcp::no_delay(true), error);
    const auto peer = tcp.remote_endpoint(error);
    _remote_address = error ? std::string() : peer.address().to_string();
}

// Whatever is still in the batch was never confirmed as written, since `_on_written` empties it,
// so its senders are told false like those of the queued messages.
WebSocketSession::~WebSocketSession() {
    _drop_queued_messages();
    for (Outgoing& item : _batch) {
        if (item.done) {
            item.done(false);
        }
    }
}

// Control frames stay, in their order, because operations of the WebSocket layer wait for their
// completion and the close frame has to go out after this.
void WebSocketSession::_drop_queued_messages() {
    std::deque<Outgoing> kept;
    for (Outgoing& item : _queue) {
        if (item.kind == Kind::control) {
            kept.push_back(std::move(item));
            continue;
        }
        _forget(item);
        if (item.done) {
            item.done(false);
        }
    }
    _queue = std::move(kept);
}

// Call this exactly once for each data message that `_enqueue` counted: the counters are unsigned
// and would wrap. It must not be given a control item, whose payload is null.
void WebSocketSession::_forget(const Outgoing& item) {
    _queued_bytes -= item.size();
    --_queued_messages;
}

bool WebSocketSession::_over_budget() const {
    return _queued_bytes >= _limits.max_queued_bytes ||
           _queued_messages >= _limits.max_queued_messages;
}

// Not a pure test: it may move `_last_progress` forward. Once the limit has passed it compares the
// unacknowledged bytes with the last reading, so a drop from 300,000 to 250,000 counts as
// progress, and 250,000 becomes the mark for the next check. Without such a reading the elapsed
// time alone decides.
bool WebSocketSession::_stalled_for(Clock::time_point now, std::chrono::milliseconds limit) {
    if (!_writing || now - _last_progress <= limit) {
        return false;
    }
    if (_unacknowledged) {
        const auto left = unacknowledged_bytes(_ws.next_layer().socket());
        if (left && *left < *_unacknowledged) {
            _unacknowledged = left;
            _last_progress = now;
            return false;
        }
    }
    return true;
}

// The connection is aborted first, so the callback already sees a session that is not open. The
// write that then ends with an error finds `_failed` set and does not report the failure a second
// time.
void WebSocketSession::_close_stalled() {
    core::log("[Server] Client made no write progress for ", _limits.stall_close.count() / 1000.0,
              " s; closing it.");
    _abort();
    if (_on_write_failure) {
        _on_write_failure(shared_from_this());
    }
}

// The options must be in place before the accept. Beast's own idle timeout and pings are switched
// off because `_keep_alive_loop` does that work; its handshake timeout also bounds the close
// handshake later.
asio::awaitable<bool> WebSocketSession::handshake(const HttpRequest& request) {
    _ws.set_option(websocket::stream_base::timeout{_limits.handshake_timeout,
                                                   websocket::stream_base::none(), false});
    _ws.read_message_max(_limits.max_message_bytes);
    const auto [error] = co_await _ws.async_accept(request, as_result);
    co_return !error;
}

// The header lives in this coroutine for as long as the write runs, but `text` is only referenced,
// so the caller has to keep it until the result is there.
asio::awaitable<bool> WebSocketSession::write_now(const std::string& text) {
    const auto header = FrameHeader::unmasked(true, text.size());
    const std::array<asio::const_buffer, 2> frame = {asio::buffer(header.bytes.data(), header.size),
                                                     asio::buffer(text)};
    const auto [error, written] =
        co_await asio::async_write(_ws.next_layer().socket(), frame, as_result);
    co_return !error;
}

// The session must already be owned by a `shared_ptr`. The stream is a member of the session, so
// the callbacks stored in it hold weak references; strong ones would form a cycle and the session
// would never be freed.
void WebSocketSession::start(FailureHandler on_write_failure) {
    _on_write_failure = std::move(on_write_failure);
    std::weak_ptr<WebSocketSession> weak = weak_from_this();
    _ws.next_layer().attach_writer(
        [weak](std::string bytes, QueuedWriteStream::WriteHandler handler) {
            if (const auto self = weak.lock()) {
                self->_enqueue_control(std::move(bytes), std::move(handler));
            }
        });
    // Beast calls this from within a read, so a pong is noticed only while the reader is reading.
    // Cancelling the timer lets `_keep_alive_loop` go on without sitting out the ping timeout.
    _ws.control_callback([weak](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::pong) {
            return;
        }
        if (const auto self = weak.lock()) {
            self->_awaiting_pong = false;
            self->_pong_wait.cancel();
        }
    });
    asio::co_spawn(_ws.get_executor(), _keep_alive_loop(shared_from_this()), asio::detached);
}

// The timer's outcome is ignored, and each wake-up checks the state afresh. The extra millisecond
// is needed because `_stalled_for` does not yet count exactly the limit as a stall: with progress
// at 0 s and a limit of 10 s, waking at 10.001 s finds the stall instead of going round again.
asio::awaitable<bool> WebSocketSession::wait_for_room() {
    while (is_open() && _over_budget()) {
        const auto now = Clock::now();
        if (_stalled_for(now, _limits.stall_close)) {
            _close_stalled();
            break;
        }
        // The writer wakes this up when there is room; the deadline is the moment a writer that
        // gets nothing more through counts as stalled.
        _room.expires_at(_writing
                             ? _last_progress + _limits.stall_close + std::chrono::milliseconds(1)
                             : now + _limits.stall_close);
        // Tells `_wake_reader` that there is a wait to cancel, and `_keep_alive_loop` that a pong
        // could not be seen just now.
        _reader_waits = true;
        co_await _room.async_wait(as_result);
        _reader_waits = false;
    }
    co_return is_open();
}

void WebSocketSession::_wake_reader() {
    if (_reader_waits && (!is_open() || !_over_budget())) {
        _room.cancel();
    }
}

// Every way out gives the held bytes back to the budget. `_gave_up` is never reset, so once a
// message was given up, later calls return nullopt too.
asio::awaitable<std::optional<std::string>> WebSocketSession::read_message() {
    _message.clear();
    while (true) {
        const auto [error, size] = co_await _ws.async_read_some(asio::buffer(_chunk), as_result);
        // After giving up, a read may still succeed, and its bytes are thrown away. The socket is
        // then left open, because the close handshake begun by `_give_up_message` still needs it;
        // only a read error aborts.
        if (error || _gave_up) {
            if (_budget != nullptr) {
                _budget->release(this);
            }
            _message = {};
            if (error) {
                _abort();
            }
            co_return std::nullopt;
        }
        _message.append(_chunk.data(), size);
        if (_ws.is_message_done()) {
            if (_budget != nullptr) {
                _budget->release(this);
            }
            co_return std::exchange(_message, {});
        }
        // The budget is given the total so far, not the size of the piece: after three full chunks
        // of 8192 bytes it is told 24,576.
        if (_budget != nullptr) {
            _budget->hold(this, _message.size(), [this] { _give_up_message(); });
        }
    }
}

// The flag is set before the close, so that a read still pending at this moment ends as given up
// when it returns.
void WebSocketSession::_give_up_message() {
    _gave_up = true;
    _message = {};
    close(websocket::close_code::too_big);
}

// `close` and `_abort` cancel the timer, so a long pause does not hold up the end of the session;
// the return value tells the two cases apart.
asio::awaitable<bool> WebSocketSession::pause_reading(std::chrono::nanoseconds pause) {
    if (is_open()) {
        _pause.expires_after(pause);
        co_await _pause.async_wait(as_result);
    }
    co_return is_open();
}

core::SendResult WebSocketSession::send_text(core::SharedBytes message) {
    return _enqueue(Kind::text, std::move(message));
}

// `done` can run before this returns, with false, when the session is closed or the frame is
// dropped at once.
core::SendResult WebSocketSession::send_frame(core::FrameMessage frame, core::SendDone done) {
    return _enqueue(Kind::binary, std::move(frame.image), std::move(done), frame.window_id);
}

core::SendResult WebSocketSession::send_reply(core::SharedBytes message) {
    return _enqueue(Kind::reply, std::move(message));
}

std::string WebSocketSession::remote_address() const {
    return _remote_address;
}

void WebSocketSession::close() {
    close(websocket::close_code::going_away);
}

// `_closing` is set first, so a `done` callback that sends again is refused instead of refilling
// the queue. A batch already on its way is not cut off; the close frame follows it.
void WebSocketSession::close(websocket::close_code code) {
    if (!is_open()) {
        return;
    }
    _closing = true;
    _drop_queued_messages();
    _pong_wait.cancel();
    _pause.cancel();
    _wake_reader();
    asio::co_spawn(_ws.get_executor(), _close_handshake(shared_from_this(), code), asio::detached);
}

// `_abort` completes only what is queued. The batch normally waits for the socket's completion,
// which a stopped loop no longer delivers, so its control handlers are completed here. On a
// running loop `_on_written` would complete the same handlers once more.
void WebSocketSession::release_pending_writes() {
    _abort();
    for (Outgoing& item : _batch) {
        if (item.kind == Kind::control && item.control_handler) {
            complete(std::move(item.control_handler), asio::error::operation_aborted, 0,
                     _ws.get_executor());
        }
    }
}

asio::awaitable<void> WebSocketSession::_close_handshake(
    [[maybe_unused]] std::shared_ptr<WebSocketSession> self,  // keeps the session alive
    websocket::close_code code) {
    const auto [error] = co_await _ws.async_close(code, as_result);
    if (error) {
        _abort();
    }
}

// With the default limits, a client that took nothing for 0.6 s has broadcasts and frames dropped
// while replies are still queued; after 10 s any send closes it. Frames are held to `send_timeout`
// here as well, and their shorter limit applies when `_start_write` picks them up. A `done` that
// is given is told false on every refusal.
core::SendResult WebSocketSession::_enqueue(Kind kind, core::SharedBytes payload,
                                            core::SendDone done, std::uint8_t window_id) {
    if (!is_open()) {
        if (done) {
            done(false);
        }
        return core::SendResult::closed;
    }
    const auto now = Clock::now();
    if (_stalled_for(now, _limits.stall_close)) {
        _close_stalled();
        if (done) {
            done(false);
        }
        return core::SendResult::closed;
    }
    // Replies skip these checks: the reader's wait for room bounds them instead.
    if (kind != Kind::reply && (_stalled_for(now, _limits.send_timeout) || _over_budget())) {
        _note_dropped(kind);
        if (done) {
            done(false);
        }
        return core::SendResult::dropped;
    }
    // The size is taken from the stored item because `payload` has been moved from by then.
    Outgoing& item = _queue.emplace_back(
        Outgoing{kind, std::move(payload), {}, {}, std::move(done), now, window_id});
    _queued_bytes += item.size();
    ++_queued_messages;
    _schedule_write();
    return core::SendResult::queued;
}

// Tests `_failed` and not `is_open()`, as the close frame itself arrives here after `_closing` is
// set. Even a refused write has its handler completed, or the operation behind it would wait for
// ever.
void WebSocketSession::_enqueue_control(std::string bytes,
                                        QueuedWriteStream::WriteHandler handler) {
    if (_failed) {
        complete(std::move(handler), asio::error::operation_aborted, 0, _ws.get_executor());
        return;
    }
    _queue.push_back(
        {Kind::control, nullptr, std::move(bytes), std::move(handler), {}, Clock::now()});
    _schedule_write();
}

void WebSocketSession::_note_dropped(Kind kind) {
    ++_dropped;
    const auto now = Clock::now();
    // Display frames are skipped silently; a stalled client must not flood the log either.
    if (kind == Kind::text && now - _last_warning >= std::chrono::seconds(1)) {
        _last_warning = now;
        core::log("Warning: JSON broadcast timed out for a client (0.5s). Skipping.");
    }
}

void WebSocketSession::_schedule_write() {
    if (_writing || _write_scheduled || _failed) {
        return;  // the write on its way picks the new item up when it is done
    }
    // Not at once: whatever else this turn of the loop queues (the rest of a broadcast round,
    // the next frame) then leaves in the same system call.
    _write_scheduled = true;
    // The flag is cleared before the start, so that a send made by a `done` callback inside
    // `_start_write` can schedule the next turn. The captured pointer keeps the session alive
    // until then.
    asio::post(_ws.get_executor(), [self = shared_from_this()] {
        self->_write_scheduled = false;
        self->_start_write();
    });
}

void WebSocketSession::_start_write() {
    if (_writing || _failed) {
        return;
    }
    // Everything queued, up to a batch: stale broadcasts and frames are skipped, replies and
    // control frames never.
    const auto now = Clock::now();
    std::size_t batch_bytes = 0;
    bool skipped = false;
    // The byte limit is tested before an item is added, so one item of any size always fits: 200
    // KiB and then 5 MiB leave together, and a third item waits for the next batch.
    while (!_queue.empty() && _batch.size() < MAX_BATCH_ITEMS && batch_bytes < MAX_BATCH_BYTES) {
        Outgoing item = std::move(_queue.front());
        _queue.pop_front();
        if (item.kind == Kind::text || item.kind == Kind::binary) {
            const auto limit =
                item.kind == Kind::binary ? _limits.frame_send_timeout : _limits.send_timeout;
            // Age is measured when the batch is built: with the defaults, a frame queued 60 ms ago
            // is skipped while a text of the same age still goes out.
            if (now - item.queued_at > limit) {
                _forget(item);
                _note_dropped(item.kind);
                if (item.done) {
                    item.done(false);
                }
                skipped = true;
                continue;
            }
        }
        // The buffers point into the batch's own items (a short text moves its bytes along).
        const Outgoing& kept = _batch.emplace_back(std::move(item));
        if (kept.kind == Kind::control) {
            _buffers.emplace_back(kept.control.data(), kept.control.size());
            batch_bytes += kept.control.size();
        } else {
            FrameHeader& header = _headers.emplace_back(
                FrameHeader::unmasked(kept.kind != Kind::binary, kept.size()));
            // The id is the first byte of the message and already counted in its length. An image
            // of 125 bytes has a size of 126, hence a header of 4 bytes, and the id becomes the
            // fifth.
            if (kept.kind == Kind::binary) {
                header.bytes[header.size++] = kept.window_id;
            }
            _buffers.emplace_back(header.bytes.data(), header.size);
            if (!kept.payload->empty()) {
                _buffers.emplace_back(kept.payload->data(), kept.payload->size());
            }
            batch_bytes += kept.size();
        }
    }
    // Skipped items have lowered the backlog, and if nothing is left to write, no later completion
    // would wake the reader.
    if (skipped) {
        _wake_reader();
    }
    if (_batch.empty()) {
        return;
    }
    // The stall clock starts with the write, so idle time before it does not count, and a reading
    // of unacknowledged bytes from an earlier write is discarded.
    _writing = true;
    _last_progress = now;
    _unacknowledged.reset();
    _next_buffer = 0;
    _write_some();
}

// Written piece by piece rather than as one composed write, so that every piece the socket
// takes counts as progress: a message of many megabytes to a slow but reading client is not a
// stall.
void WebSocketSession::_write_some() {
    // A text of 1 MiB with its header of 10 bytes takes at least five such pieces, each of which
    // renews `_last_progress`.
    const auto rest = std::span<const asio::const_buffer>(_buffers).subspan(_next_buffer);
    const auto piece = beast::buffers_prefix(
        MAX_WRITE_BYTES, rest.first(std::min(rest.size(), MAX_BUFFERS_PER_WRITE)));
    _offered = asio::buffer_size(piece);
    _ws.next_layer().socket().async_write_some(
        piece,
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t written) {
            self->_on_write_some(error, written);
        });
}

void WebSocketSession::_on_write_some(const boost::system::error_code& error, std::size_t written) {
    if (!error) {
        _last_progress = Clock::now();
        // A socket that took less than it was given is full: from here on only the peer's
        // acknowledgements show progress.
        _unacknowledged =
            written < _offered ? unacknowledged_bytes(_ws.next_layer().socket()) : std::nullopt;
        // Drops what was written from the front. With buffers of 10 and 300,000 bytes and 100,000
        // written, the first is passed and the second advances by 99,990, so the next piece starts
        // exactly there.
        while (_next_buffer < _buffers.size()) {
            asio::const_buffer& buffer = _buffers[_next_buffer];
            if (written < buffer.size()) {
                buffer += written;
                break;
            }
            written -= buffer.size();
            ++_next_buffer;
        }
        if (_next_buffer < _buffers.size()) {
            _write_some();
            return;
        }
    }
    _on_written(error);
}

// `_writing` is cleared before the callbacks run, so a send made from one of them can schedule the
// next write. Such a send goes to `_queue`, which leaves this loop over `_batch` undisturbed.
void WebSocketSession::_on_written(const boost::system::error_code& error) {
    _writing = false;
    for (Outgoing& item : _batch) {
        if (item.kind == Kind::control) {
            complete(std::move(item.control_handler), error, error ? 0 : item.control.size(),
                     _ws.get_executor());
            continue;
        }
        _forget(item);
        if (item.done) {
            std::exchange(item.done, nullptr)(!error);
        }
    }
    _batch.clear();
    _headers.clear();
    _buffers.clear();
    if (error) {
        // Worked out before `_abort` sets `_failed`. A write that fails during a close or after an
        // abort is expected and not reported.
        const bool unexpected = !_failed && !_closing;
        _abort();
        if (unexpected && _on_write_failure) {
            _on_write_failure(shared_from_this());
        }
        return;
    }
    _wake_reader();
    if (!_queue.empty()) {
        _schedule_write();
    }
}

// Works once; later calls return at the top. `_failed` is set before any callback runs, so new
// sends and control writes are refused from then on. The batch is left alone: closing the socket
// ends its write with an error, and `_on_written` settles it.
void WebSocketSession::_abort() {
    if (_failed) {
        return;
    }
    _failed = true;
    // Writes the WebSocket layer still waits for must complete, or its operations never end.
    for (Outgoing& item : _queue) {
        if (item.kind == Kind::control) {
            complete(std::move(item.control_handler), asio::error::operation_aborted, 0,
                     _ws.get_executor());
            continue;
        }
        _forget(item);
        if (item.done) {
            std::exchange(item.done, nullptr)(false);
        }
    }
    _queue.clear();
    boost::system::error_code ignored;
    _ws.next_layer().socket().close(ignored);
    _pong_wait.cancel();
    _pause.cancel();
    _wake_reader();
}

// Cancelled and expired waits look the same here, hence the `is_open()` check after each of them.
// With the defaults a silent client is dropped no sooner than 65 s after the round began: 20 s
// until the ping and 45 s for the answer.
asio::awaitable<void> WebSocketSession::_keep_alive_loop(
    [[maybe_unused]] std::shared_ptr<WebSocketSession> self) {  // keeps the session alive
    while (is_open()) {
        _pong_wait.expires_after(_limits.ping_interval);
        co_await _pong_wait.async_wait(as_result);
        if (!is_open()) {
            co_return;
        }
        // Set before the ping is sent, because a pong that arrives before the ping's completion is
        // handled would otherwise be overwritten and then waited for in vain.
        _awaiting_pong = true;
        const auto [ping_error] = co_await _ws.async_ping({}, as_result);
        if (ping_error || !is_open()) {
            co_return;
        }
        const auto pinged = Clock::now();
        if (_awaiting_pong) {  // the pong may already have come with the ping's completion
            _pong_wait.expires_after(_limits.ping_timeout);
            co_await _pong_wait.async_wait(as_result);
        }
        // A reader held back by the backlog cannot see the pong; bytes the client took since
        // the ping show just as well that it is there.
        if (_awaiting_pong && _reader_waits && _last_progress > pinged) {
            _awaiting_pong = false;
        }
        if (_awaiting_pong && is_open()) {
            core::log("[Server] Client did not answer the keep-alive ping; closing it.");
            _abort();
            co_return;
        }
    }
}

}  // namespace panelora::service
