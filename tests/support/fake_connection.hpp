#pragma once

#include <string>
#include <vector>

#include "core/formats/shared_bytes.hpp"

namespace panelora::test {

// A client connection that records what is sent to it.
class FakeConnection : public core::ClientConnection {
  public:
    explicit FakeConnection(std::string address = "127.0.0.1") : _address(std::move(address)) {}

    core::SendResult send_text(core::SharedBytes message) override {
        return record(texts, std::move(message));
    }
    // Frames are written at once, unless `hold_frames` keeps their completion for the test.
    core::SendResult send_frame(core::FrameMessage frame, core::SendDone done) override {
        const core::SendResult sent =
            record(binaries, core::share_bytes(static_cast<char>(frame.window_id) + *frame.image));
        if (done) {
            if (hold_frames && sent == core::SendResult::queued) {
                held.push_back(std::move(done));
            } else {
                done(sent == core::SendResult::queued);
            }
        }
        return sent;
    }
    // Replies are never skipped: they are recorded with the texts, in order, unless closed.
    core::SendResult send_reply(core::SharedBytes message) override {
        if (closed || result == core::SendResult::closed) {
            return core::SendResult::closed;
        }
        texts.push_back(*message);
        return core::SendResult::queued;
    }
    std::string remote_address() const override { return _address; }
    void close() override { closed = true; }

    std::vector<std::string> texts;
    std::vector<std::string> binaries;
    bool closed = false;
    bool hold_frames = false;
    std::vector<core::SendDone> held;
    // What the next sends report back.
    core::SendResult result = core::SendResult::queued;

  private:
    core::SendResult record(std::vector<std::string>& into, core::SharedBytes message) {
        if (result == core::SendResult::queued && !closed) {
            into.push_back(*message);
        }
        return closed ? core::SendResult::closed : result;
    }

    std::string _address;
};

}  // namespace panelora::test
