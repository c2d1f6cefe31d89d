#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace panelora::core {

// Bytes shared by every receiver of one broadcast: serialised once, never copied per client.
using SharedBytes = std::shared_ptr<const std::string>;

inline SharedBytes share_bytes(std::string bytes) {
    return std::make_shared<const std::string>(std::move(bytes));
}

// A display frame as a client receives it: the window id byte, then the image. The image is the
// one buffer the frame was read into, shared by every subscriber: the id byte goes beside it, so
// the image is never copied on its way to the sockets.
struct FrameMessage {
    std::uint8_t window_id = 0;
    SharedBytes image;

    std::size_t size() const { return 1 + image->size(); }
};

enum class SendResult {
    queued,   // will be written in order after what is already queued
    dropped,  // the client is not keeping up; this message is skipped, the client stays
    closed,   // the connection is gone
};

// Told once whether a display frame was written (true) or given up (false).
using SendDone = std::function<void(bool written)>;

// One greeted WebSocket client, as everything outside the WebSocket server sees it. Sending
// never waits: a message is queued for the connection's own writer, which writes everything in
// the order it was queued. What may be skipped depends on the kind of send:
//
//   send_text    a broadcast. Skipped (`dropped`) when the client is not keeping up: its backlog
//                is at its budget, its writer has made no progress for a while, or the message
//                was not on its way within its time limit. A message is never skipped for its
//                size alone: a backlog under budget admits one message of any size.
//   send_frame   a display frame, as one binary message. The same rule with a much shorter time
//                limit; the fan-out keeps at most one frame per window on its way, so the newest
//                frame wins.
//   send_reply   the answer to this client's own command. Never skipped: it is written in order,
//                or the connection fails (its writer made no progress for the stall limit, or it
//                closed). Replies do not count against the budget; instead the connection takes
//                no further command while its backlog is over budget, which keeps a client that
//                sends commands and never reads from growing its backlog.
//
// Called on the service thread only; compared by identity.
class ClientConnection {
  public:
    virtual ~ClientConnection() = default;

    virtual SendResult send_text(SharedBytes message) = 0;
    // `done` (when given) is called exactly once on the service thread: after the frame was
    // written, or when it was given up — right away when it could not be queued.
    virtual SendResult send_frame(FrameMessage frame, SendDone done) = 0;
    // `queued` or `closed`, never `dropped`.
    virtual SendResult send_reply(SharedBytes message) = 0;
    // The peer's IPv4 address as text.
    virtual std::string remote_address() const = 0;
    // Starts a normal close; the connection's own clean-up follows.
    virtual void close() = 0;
};

}  // namespace panelora::core
