#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/formats/shared_bytes.hpp"
#include "service/server/http_routes.hpp"
#include "service/server/queued_write_stream.hpp"

namespace panelora::service {

struct SessionLimits {
    // Largest message a client may send; a full layout document must fit.
    std::size_t max_message_bytes = 16 * 1024 * 1024;
    // A queued broadcast not yet on its way after this long is skipped, and while the client
    // takes nothing for this long new ones are skipped at once: it stopped reading. Replies are
    // never skipped.
    std::chrono::milliseconds send_timeout{500};
    // The same for a display frame: a newer one is on its way soon.
    std::chrono::milliseconds frame_send_timeout{50};
    // A client that takes nothing of what is being written to it for this long is closed.
    std::chrono::milliseconds stall_close{10'000};
    // The budget of what waits for one client (queued or being written). A backlog under it
    // admits one more broadcast or frame of any size; at it they are skipped, and the client's
    // next command waits until the backlog is under budget again. With the timeout above a
    // stalled client rarely gets near it; it caps a burst of large messages.
    std::size_t max_queued_bytes = 4 * 1024 * 1024;
    std::size_t max_queued_messages = 256;
    std::chrono::milliseconds ping_interval{20'000};
    std::chrono::milliseconds ping_timeout{45'000};
    std::chrono::milliseconds handshake_timeout{10'000};

    // Bounds that keep one client, or one device of the network, from taking the server from
    // the others; a cockpit never comes near them.
    // Connections one remote address may hold (loopback is not counted). A tablet holds one or
    // two, a few more while a flaky network leaves dead ones waiting for their ping time-out.
    std::size_t max_connections_per_address = 64;
    // Loopback addresses are counted too (tests of the bound, which run on loopback only).
    bool count_loopback_connections = false;
    // Bytes of messages still being received, over all clients: four messages of the largest
    // size at once. Over it, the client holding the most is closed with 1009.
    std::size_t max_partial_message_bytes = 64 * 1024 * 1024;
    // The loop's time one client's commands may take (see CommandBudget): a quarter of it, a
    // second of it at once. Every command counts at least 100 us, about what the cheapest one
    // costs the loop in all with its replies and broadcasts (which are written later, on the
    // other clients' account), so that a flood of them is held to 2,500 a second.
    std::chrono::nanoseconds command_budget_per_second{250'000'000};
    std::chrono::nanoseconds command_budget_burst{1'000'000'000};
    std::chrono::nanoseconds command_min_cost{100'000};
};

class PartialMessageBudget;

// One WebSocket client connection. Everything runs on the service thread: one reader (the
// caller's loop over wait_for_room and read_message), one writer that owns every write to the
// socket, and one keep-alive coroutine. Sends never wait: they queue shared bytes, or skip a
// broadcast or frame when the client has stopped reading, so one stalled tablet never holds up
// the others (ClientConnection says what each kind of send guarantees). The writer frames data
// messages itself and sends whatever the current turn of the loop queued in one system call.
// Progress is any byte the socket takes or the peer acknowledges: a large message that is still
// being written is not a stall; a writer that gets nothing through for `stall_close` closes the
// connection.
class WebSocketSession final : public core::ClientConnection,
                               public std::enable_shared_from_this<WebSocketSession> {
  public:
    using Stream = boost::beast::websocket::stream<QueuedWriteStream>;
    // Called (at most once) when a write fails and the connection is given up.
    using FailureHandler = std::function<void(const std::shared_ptr<WebSocketSession>&)>;

    // `budget` (may be null) counts the bytes of messages this session is still receiving; it
    // must outlive the session's reads.
    WebSocketSession(boost::asio::ip::tcp::socket socket, SessionLimits limits,
                     PartialMessageBudget* budget = nullptr);
    ~WebSocketSession() override;

    // Accepts the WebSocket handshake whose request was already read; false when it failed (a
    // request that is no valid upgrade is answered with 400).
    boost::asio::awaitable<bool> handshake(const HttpRequest& request);
    // Writes one text message right away (the greeting, before the writer starts).
    boost::asio::awaitable<bool> write_now(const std::string& text);
    // Starts the writer and the keep-alive pings.
    void start(FailureHandler on_write_failure);
    // Waits while the backlog is over budget, so that a client's commands cannot pile up
    // replies it does not take. False once the connection is gone, also when it was closed here
    // because its writer made no progress for the stall limit.
    boost::asio::awaitable<bool> wait_for_room();
    // The next message, text or binary, or nullopt once the connection has ended.
    boost::asio::awaitable<std::optional<std::string>> read_message();
    // Holds the reader back for `pause` (the client spent its command budget); false once the
    // connection is gone.
    boost::asio::awaitable<bool> pause_reading(std::chrono::nanoseconds pause);

    core::SendResult send_text(core::SharedBytes message) override;
    core::SendResult send_frame(core::FrameMessage frame, core::SendDone done) override;
    core::SendResult send_reply(core::SharedBytes message) override;
    std::string remote_address() const override;
    // Sends a close frame instead of what is still queued and lets the reader finish.
    void close() override;
    void close(boost::beast::websocket::close_code code);
    // For a loop that has stopped for good: closes the connection and posts every write
    // completion the session still holds (queued or in flight) to the loop, so that the
    // operations waiting on them, and the references they keep to this session, are destroyed
    // with the loop.
    void release_pending_writes();

    bool is_open() const { return !_closing && !_failed; }
    // Data bytes accepted and not yet written (queued or on their way).
    std::size_t queued_bytes() const { return _queued_bytes; }
    // Broadcasts and frames skipped so far.
    std::size_t dropped_messages() const { return _dropped; }

  private:
    enum class Kind { text, binary, reply, control };
    struct Outgoing {
        Kind kind;
        core::SharedBytes payload;                        // text and binary messages
        std::string control;                              // bytes the WebSocket layer wrote
        QueuedWriteStream::WriteHandler control_handler;  // completes that write
        core::SendDone done;                              // display frames: told the outcome
        std::chrono::steady_clock::time_point queued_at;
        std::uint8_t window_id = 0;  // display frames: the byte before the image

        // The message's length on the wire (without the frame header).
        std::size_t size() const { return payload->size() + (kind == Kind::binary ? 1 : 0); }
    };

    core::SendResult _enqueue(Kind kind, core::SharedBytes payload, core::SendDone done = {},
                              std::uint8_t window_id = 0);
    // Gives up every queued data message (their senders are told).
    void _drop_queued_messages();
    void _enqueue_control(std::string bytes, QueuedWriteStream::WriteHandler handler);
    // A data message leaves the backlog (written, skipped or given up).
    void _forget(const Outgoing& item);
    bool _over_budget() const;
    // A write is on its way and the client took nothing of it for longer than `limit`.
    bool _stalled_for(std::chrono::steady_clock::time_point now, std::chrono::milliseconds limit);
    void _close_stalled();
    void _note_dropped(Kind kind);
    void _schedule_write();
    void _start_write();
    void _write_some();
    void _on_write_some(const boost::system::error_code& error, std::size_t written);
    void _on_written(const boost::system::error_code& error);
    // Lets a reader waiting for room go on once there is room or the connection has ended.
    void _wake_reader();
    void _abort();
    boost::asio::awaitable<void> _keep_alive_loop(std::shared_ptr<WebSocketSession> self);
    boost::asio::awaitable<void> _close_handshake(std::shared_ptr<WebSocketSession> self,
                                                  boost::beast::websocket::close_code code);
    // The budget of partial messages told this session to give its message up.
    void _give_up_message();

    Stream _ws;
    SessionLimits _limits;
    std::string _remote_address;
    PartialMessageBudget* _budget;
    // Frames are read piece by piece into `_chunk` and gathered in `_message`, which no read is
    // ever writing into: it can be freed at once when the budget says so.
    std::array<char, 8 * 1024> _chunk{};
    std::string _message;
    bool _gave_up = false;

    std::deque<Outgoing> _queue;
    // Data messages in the queue and the batch; control frames are tiny and few.
    std::size_t _queued_bytes = 0;
    std::size_t _queued_messages = 0;
    std::size_t _dropped = 0;
    std::chrono::steady_clock::time_point _last_warning{};

    // The header of a server frame: unmasked and never fragmented. A display frame's window id
    // byte follows it here, so that header and image make two buffers of one write.
    struct FrameHeader {
        std::array<unsigned char, 11> bytes{};
        std::size_t size = 0;
        static FrameHeader unmasked(bool text, std::size_t length);
    };

    // The batch on its way; its buffers point into its items and headers, and those before
    // `_next_buffer` are written (the one there may be in part).
    std::vector<Outgoing> _batch;
    std::vector<FrameHeader> _headers;
    std::vector<boost::asio::const_buffer> _buffers;
    std::size_t _next_buffer = 0;
    std::size_t _offered = 0;  // bytes the write on the socket was given
    bool _writing = false;
    bool _write_scheduled = false;
    // When the client last took bytes (or the write on its way began). The socket reports
    // room only once much of its buffer has drained; while it is full, the bytes the peer has
    // not acknowledged yet show whether a slow reader still takes some.
    std::chrono::steady_clock::time_point _last_progress{};
    std::optional<std::size_t> _unacknowledged;

    boost::asio::steady_timer _room;
    bool _reader_waits = false;
    boost::asio::steady_timer _pause;

    boost::asio::steady_timer _pong_wait;
    bool _awaiting_pong = false;
    bool _closing = false;
    bool _failed = false;
    FailureHandler _on_write_failure;
};

}  // namespace panelora::service
