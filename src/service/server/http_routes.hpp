#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/span_body.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace panelora::service {

// Plain HTTP on the WebSocket port: a browser that opens http://<address>:<port>/ gets the
// cockpit page compiled into the program, which then talks to the same port over WebSocket
// like the apps do. Upgrades (and the methods the page has no use for) go on to the WebSocket
// layer untouched.

using HttpRequest = boost::beast::http::request<boost::beast::http::empty_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::span_body<const char>>;

// The largest request head taken; a larger one is refused with 431 and the connection closed.
// WebSocket clients send a few hundred bytes; browsers a few kilobytes with cookies.
inline constexpr std::size_t MAX_REQUEST_HEAD_BYTES = 16 * 1024;

// Whether a request is for the WebSocket layer rather than for the page: an upgrade, or a method
// other than GET and HEAD (which the layer refuses, as it always has).
bool for_websocket_layer(const HttpRequest& request);

// The answer to a GET or HEAD that is no upgrade: a page file, or 404. The body points into the
// program's own bytes.
HttpResponse answer_page_request(const HttpRequest& request);

// What a connection asked of the WebSocket layer, with the connection.
struct WebSocketRequest {
    boost::asio::ip::tcp::socket socket;
    HttpRequest request;
};

// Whether a request for the WebSocket layer may go on to it: ok, or the status it is refused
// with.
using UpgradeCheck = std::function<boost::beast::http::status(const HttpRequest& request)>;

// Answers the plain requests of a newly accepted connection (several when the browser keeps it
// open) until one is for the WebSocket layer, and returns that one. Nullopt when the connection
// ended here: closed by the peer, silent for `timeout` while a request was due, answered with
// "Connection: close", refused because its request was malformed or too large or had a body, or
// refused by `check`.
boost::asio::awaitable<std::optional<WebSocketRequest>> serve_plain_http(
    boost::asio::ip::tcp::socket socket, std::chrono::milliseconds timeout,
    const UpgradeCheck& check = {});

// Answers a connection that is not served at all with `status` and closes it, without waiting
// for its request (what the client still sends is taken for a second at most).
boost::asio::awaitable<void> refuse_connection(boost::asio::ip::tcp::socket socket,
                                               boost::beast::http::status status);

}  // namespace panelora::service
