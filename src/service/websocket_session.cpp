/*
 * Runs one WebSocket client connection: handshake, reading, queued sending, keep-alive and close.
 * Messages and the WebSocket layer's own control writes share one queue, which _schedule_write and
 * _start_write empty in batches, one socket write at a time; _on_written reports the results and
 * schedules the rest. A slow client loses messages and, when a write makes no progress for too
 * long, its connection. Whatever the cause of a failure, _abort settles what is still queued and
 * closes the socket. start() comes after the handshake and needs a session owned by a shared_ptr.
 */
#include "service/websocket_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "core/logger.hpp"

namespace panelora::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

namespace {

// Errors come back as the first element of a tuple instead of being thrown, so each co_await can
// be followed by a plain check.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// One system call carries at most this much.
constexpr std::size_t MAX_BATCH_ITEMS = 64;
constexpr std::size_t MAX_BATCH_BYTES = 256 * 1024;

// The handler is posted, not called in place: it may go on to write again, which would change the
// queue or batch that the caller is still looping over.
void complete(QueuedWriteStream::WriteHandler handler, boost::system::error_code error,
              std::size_t written, const asio::any_io_executor& executor) {
    asio::post(executor, [handler = std::move(handler), error, written]() mutable {
        std::move(handler)(error, written);
    });
}

}  // namespace

// Builds the header of an unfragmented server frame with the shortest length form that fits. A
// length of 125 sits in the second byte itself; 300 (0x012C) gives 126, 0x01, 0x2C; 65536 gives
// 127 and eight length bytes.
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
        for (std::size_t i = 0; i < 8; ++i) {
            // Most significant byte first: i = 0 shifts by 56 bits, i = 7 by none.
            header.bytes[2 + i] = static_cast<unsigned char>(std::uint64_t{length} >> (56 - 8 * i));
        }
        header.size = 10;
    }
    return header;
}

WebSocketSession::WebSocketSession(asio::ip::tcp::socket socket, SessionLimits limits)
    : _ws(std::move(socket)), _limits(limits), _pong_wait(_ws.get_executor()) {
    // Room for a full batch up front. _buffers points into the items of _batch and _headers, so
    // neither may reallocate while a batch is put together. A message takes two buffers, header
    // and payload, hence the doubled count.
    _batch.reserve(MAX_BATCH_ITEMS);
    _headers.reserve(MAX_BATCH_ITEMS);
    _buffers.reserve(2 * MAX_BATCH_ITEMS);
    boost::system::error_code error;
    auto& tcp = _ws.next_layer().socket();
    tcp.set_option(asio::ip::tcp::no_delay(true), error);
    // Asked once and kept, because a closed socket can no longer name its peer. On failure the
    // address stays empty.
    const auto peer = tcp.remote_endpoint(error);
    _remote_address = error ? std::string() : peer.address().to_string();
}

// Senders still waiting for an answer get false, whether their message was queued or already in a
// batch.
WebSocketSession::~WebSocketSession() {
    _drop_queued_messages();
    for (Outgoing& item : _batch) {
        if (item.done) {
            item.done(false);
        }
    }
}

// Control items stay, since the WebSocket layer waits for their handlers. The two counters cover
// messages only, so they fall to zero even when control items remain.
void WebSocketSession::_drop_queued_messages() {
    std::deque<Outgoing> kept;
    for (Outgoing& item : _queue) {
        if (item.kind == Kind::control) {
            kept.push_back(std::move(item));
        } else if (item.done) {
            item.done(false);
        }
    }
    _queue = std::move(kept);
    _queued_bytes = 0;
    _queued_messages = 0;
}

asio::awaitable<bool> WebSocketSession::handshake() {
    // Only the handshake is timed here. The idle timeout and the built-in pings are off because
    // _keep_alive_loop does that work.
    _ws.set_option(websocket::stream_base::timeout{_limits.handshake_timeout,
                                                   websocket::stream_base::none(), false});
    _ws.read_message_max(_limits.max_message_bytes);
    const auto [error] = co_await _ws.async_accept(as_result);
    co_return !error;
}

// Writes straight to the socket, past the queue. It must not overlap a queued write, or the bytes
// of two frames would mix. The caller keeps `text` alive until the await ends, as the frame only
// refers to it.
asio::awaitable<bool> WebSocketSession::write_now(const std::string& text) {
    const auto header = FrameHeader::unmasked(true, text.size());
    const std::array<asio::const_buffer, 2> frame = {asio::buffer(header.bytes.data(), header.size),
                                                     asio::buffer(text)};
    const auto [error, written] =
        co_await asio::async_write(_ws.next_layer().socket(), frame, as_result);
    co_return !error;
}

void WebSocketSession::start(FailureHandler on_write_failure) {
    _on_write_failure = std::move(on_write_failure);
    // Both callbacks are held by the stream, which the session owns; a shared_ptr in them would
    // keep the session alive forever.
    std::weak_ptr<WebSocketSession> weak = weak_from_this();
    _ws.next_layer().attach_writer(
        [weak](std::string bytes, QueuedWriteStream::WriteHandler handler) {
            if (const auto self = weak.lock()) {
                self->_enqueue_control(std::move(bytes), std::move(handler));
            }
        });
    // Beast calls this from within a read, so a pong is noticed only while read_message is
    // pending.
    _ws.control_callback([weak](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::pong) {
            return;
        }
        if (const auto self = weak.lock()) {
            // The flag is cleared before the timer is cancelled: the woken loop tells a pong from
            // a timeout by this flag alone.
            self->_awaiting_pong = false;
            self->_pong_wait.cancel();
        }
    });
    asio::co_spawn(_ws.get_executor(), _keep_alive_loop(shared_from_this()), asio::detached);
}

// Gives nullopt on any read error, a close by the client included, and the session is then
// aborted. Control frames are handled inside async_read and do not come back as messages.
asio::awaitable<std::optional<std::string>> WebSocketSession::read_message() {
    _read_buffer.clear();
    const auto [error, size] = co_await _ws.async_read(_read_buffer, as_result);
    if (error) {
        _abort();
        co_return std::nullopt;
    }
    co_return beast::buffers_to_string(_read_buffer.data());
}

core::SendResult WebSocketSession::send_text(core::SharedBytes message) {
    return _enqueue(Kind::text, std::move(message));
}

core::SendResult WebSocketSession::send_binary(core::SharedBytes message, core::SendDone done) {
    return _enqueue(Kind::binary, std::move(message), std::move(done));
}

std::string WebSocketSession::remote_address() const {
    return _remote_address;
}

void WebSocketSession::close() {
    if (!is_open()) {
        return;
    }
    // Set before the close starts, so that a write error from here on does not count as unexpected
    // in _on_written.
    _closing = true;
    _drop_queued_messages();
    _pong_wait.cancel();
    asio::co_spawn(_ws.get_executor(), _close_handshake(shared_from_this()), asio::detached);
}

asio::awaitable<void> WebSocketSession::_close_handshake(
    [[maybe_unused]] std::shared_ptr<WebSocketSession> self) {  // keeps the session alive
    const auto [error] = co_await _ws.async_close(websocket::close_code::going_away, as_result);
    if (error) {
        _abort();
    }
}

// Checks in order: session closed, writer stuck beyond stall_close, then queue limits. Each
// refusal calls `done` with false before returning; for an accepted message the answer comes
// later, from the write, the age check, a drop or an abort.
core::SendResult WebSocketSession::_enqueue(Kind kind, core::SharedBytes payload,
                                            core::SendDone done) {
    if (!is_open()) {
        if (done) {
            done(false);
        }
        return core::SendResult::closed;
    }
    const auto now = Clock::now();
    // _write_started holds the start of the batch on its way, so this measures the age of one
    // whole write, not the time since the last byte left.
    if (_write_started && now - *_write_started > _limits.stall_close) {
        core::log("[Server] Client made no write progress for ",
                  _limits.stall_close.count() / 1000.0, " s; closing it.");
        // _abort comes first: it sets _failed, so when the broken write completes, _on_written
        // does not report the failure a second time.
        _abort();
        if (_on_write_failure) {
            _on_write_failure(shared_from_this());
        }
        if (done) {
            done(false);
        }
        return core::SendResult::closed;
    }
    const bool writer_stalled = _write_started && now - *_write_started > _limits.send_timeout;
    // With 900 bytes queued and a limit of 1000, a message of 100 bytes is taken and one of 101 is
    // dropped. Items already moved into a batch no longer count.
    if (writer_stalled || _queued_bytes + payload->size() > _limits.max_queued_bytes ||
        _queued_messages >= _limits.max_queued_messages) {
        _note_dropped(kind);
        if (done) {
            done(false);
        }
        return core::SendResult::dropped;
    }
    _queued_bytes += payload->size();
    ++_queued_messages;
    _queue.push_back({kind, std::move(payload), {}, {}, std::move(done), now});
    _schedule_write();
    return core::SendResult::queued;
}

// Control bytes skip the limits and are taken even while closing, or the close frame could not go
// out. Only a failed session refuses them.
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
    if (_write_started || _write_scheduled || _failed) {
        return;  // the write on its way picks the new item up when it is done
    }
    // Not at once: whatever else this turn of the loop queues (the rest of a broadcast round,
    // the next frame) then leaves in the same system call.
    _write_scheduled = true;
    // The captured shared_ptr keeps the session alive until the posted call has run.
    asio::post(_ws.get_executor(), [self = shared_from_this()] {
        self->_write_scheduled = false;
        self->_start_write();
    });
}

void WebSocketSession::_start_write() {
    if (_write_started || _failed) {
        return;
    }
    // Everything queued, up to a batch: stale messages are skipped, control frames never.
    const auto now = Clock::now();
    std::size_t batch_bytes = 0;
    // The byte limit is checked before an item is taken, so a batch just below it still accepts
    // one more item of whatever size.
    while (!_queue.empty() && _batch.size() < MAX_BATCH_ITEMS && batch_bytes < MAX_BATCH_BYTES) {
        Outgoing item = std::move(_queue.front());
        _queue.pop_front();
        if (item.kind != Kind::control) {
            _queued_bytes -= item.payload->size();
            --_queued_messages;
            // Age is judged when the item is about to leave, with a limit of its own for binary
            // messages.
            const auto limit =
                item.kind == Kind::binary ? _limits.frame_send_timeout : _limits.send_timeout;
            if (now - item.queued_at > limit) {
                _note_dropped(item.kind);
                if (item.done) {
                    item.done(false);
                }
                continue;
            }
        }
        // The buffers point into the batch's own items (a short text moves its bytes along).
        const Outgoing& kept = _batch.emplace_back(std::move(item));
        // These bytes come from the WebSocket layer already framed, so they get no header here.
        if (kept.kind == Kind::control) {
            _buffers.emplace_back(kept.control.data(), kept.control.size());
            batch_bytes += kept.control.size();
        } else {
            const FrameHeader& header = _headers.emplace_back(
                FrameHeader::unmasked(kept.kind == Kind::text, kept.payload->size()));
            _buffers.emplace_back(header.bytes.data(), header.size);
            _buffers.emplace_back(kept.payload->data(), kept.payload->size());
            batch_bytes += kept.payload->size();
        }
    }
    // Everything queued was stale. _write_started stays unset, so the next message schedules a
    // write as usual.
    if (_batch.empty()) {
        return;
    }
    _write_started = now;
    // _batch, _headers and _buffers must stay untouched until _on_written, because the write reads
    // from them.
    asio::async_write(_ws.next_layer().socket(), _buffers,
                      [self = shared_from_this()](const boost::system::error_code& error,
                                                  std::size_t) { self->_on_written(error); });
}

void WebSocketSession::_on_written(const boost::system::error_code& error) {
    _write_started.reset();
    for (Outgoing& item : _batch) {
        if (item.kind == Kind::control) {
            complete(std::move(item.control_handler), error, error ? 0 : item.control.size(),
                     _ws.get_executor());
        } else if (item.done) {
            // Emptying `done` before the call makes sure it runs once, even if this item is met
            // again.
            std::exchange(item.done, nullptr)(!error);
        }
    }
    _batch.clear();
    _headers.clear();
    _buffers.clear();
    if (error) {
        // Worked out before _abort, which sets _failed and would hide that this error is the first
        // one.
        const bool unexpected = !_failed && !_closing;
        _abort();
        if (unexpected && _on_write_failure) {
            _on_write_failure(shared_from_this());
        }
        return;
    }
    // Left over from a full batch, or queued while the write was under way.
    if (!_queue.empty()) {
        _schedule_write();
    }
}

// Safe to repeat: later calls return at once. The batch is left alone since a pending write may
// still use its buffers; closing the socket ends that write with an error, and _on_written then
// settles the batch.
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
        } else if (item.done) {
            std::exchange(item.done, nullptr)(false);
        }
    }
    _queue.clear();
    _queued_bytes = 0;
    _queued_messages = 0;
    boost::system::error_code ignored;
    _ws.next_layer().socket().close(ignored);
    _pong_wait.cancel();
}

asio::awaitable<void> WebSocketSession::_keep_alive_loop(
    [[maybe_unused]] std::shared_ptr<WebSocketSession> self) {  // keeps the session alive
    while (is_open()) {
        _pong_wait.expires_after(_limits.ping_interval);
        co_await _pong_wait.async_wait(as_result);
        // The timer also ends early when close or _abort cancels it.
        if (!is_open()) {
            co_return;
        }
        // Raised before the ping is sent, as the pong can arrive before the ping's own completion
        // is handled.
        _awaiting_pong = true;
        const auto [ping_error] = co_await _ws.async_ping({}, as_result);
        if (ping_error || !is_open()) {
            co_return;
        }
        if (_awaiting_pong) {  // the pong may already have come with the ping's completion
            _pong_wait.expires_after(_limits.ping_timeout);
            // Ends by timeout or by the pong's cancel; the flag checked next tells which.
            co_await _pong_wait.async_wait(as_result);
        }
        if (_awaiting_pong && is_open()) {
            core::log("[Server] Client did not answer the keep-alive ping; closing it.");
            _abort();
            co_return;
        }
    }
}

}  // namespace panelora::service
