#pragma once

#include <string>
#include <vector>

#include "core/client_connection.hpp"

namespace panelora::test {

// A client connection that records what is sent to it.
class FakeConnection : public core::ClientConnection {
public:
    explicit FakeConnection(std::string address = "127.0.0.1") : _address(std::move(address)) {}

    core::SendResult send_text(core::SharedBytes message) override {
        return record(texts, std::move(message));
    }
    core::SendResult send_binary(core::SharedBytes message) override {
        return record(binaries, std::move(message));
    }
    std::string remote_address() const override { return _address; }
    void close() override { closed = true; }

    std::vector<std::string> texts;
    std::vector<std::string> binaries;
    bool closed = false;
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
