#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace panelora::service {

// The transport under a client's WebSocket stream. Reads go straight to the socket. Writes the
// WebSocket layer makes on its own (handshake answer, pongs, pings, close frames) are handed to
// the session's writer once one is attached, so that every byte leaves through that one writer:
// it can then put many queued frames into one system call without the layer's control frames
// ever landing in the middle of one.
class QueuedWriteStream {
  public:
    using executor_type = boost::asio::any_io_executor;
    using WriteHandler =
        boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
    // Takes the bytes of one write and completes the handler once they are written.
    using WriteSink = std::function<void(std::string bytes, WriteHandler handler)>;

    explicit QueuedWriteStream(boost::asio::ip::tcp::socket socket) : _socket(std::move(socket)) {}

    executor_type get_executor() { return _socket.get_executor(); }
    boost::asio::ip::tcp::socket& socket() { return _socket; }
    void attach_writer(WriteSink sink) { _sink = std::move(sink); }
    void detach_writer() { _sink = nullptr; }

    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return _socket.async_read_some(buffers, std::forward<Token>(token));
    }

    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& data) {
                if (!_sink) {
                    _socket.async_write_some(data, std::move(handler));
                    return;
                }
                std::string bytes(boost::asio::buffer_size(data), '\0');
                boost::asio::buffer_copy(boost::asio::buffer(bytes), data);
                _sink(std::move(bytes), WriteHandler(std::move(handler)));
            },
            token, buffers);
    }

  private:
    boost::asio::ip::tcp::socket _socket;
    WriteSink _sink;
};

// Closing the WebSocket (or failing it) closes and tears down the socket underneath.
inline void beast_close_socket(QueuedWriteStream& stream) {
    boost::system::error_code ignored;
    stream.socket().close(ignored);
}

inline void teardown(boost::beast::role_type role, QueuedWriteStream& stream,
                     boost::system::error_code& error) {
    boost::beast::websocket::teardown(role, stream.socket(), error);
}

template <typename TeardownHandler>
void async_teardown(boost::beast::role_type role, QueuedWriteStream& stream,
                    TeardownHandler&& handler) {
    boost::beast::websocket::async_teardown(role, stream.socket(),
                                            std::forward<TeardownHandler>(handler));
}

}  // namespace panelora::service
