#include "service/server/http_routes.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cctype>
#include <string>
#include <string_view>

#include "service/server/web_files.hpp"

namespace panelora::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view INDEX_FILE = "index.html";
constexpr std::string_view NOT_FOUND = "Not Found\n";
constexpr std::string_view BAD_REQUEST = "Bad Request\n";
constexpr std::string_view HEAD_TOO_LARGE = "Request Header Fields Too Large\n";

// After a refusal, what the client still sends is read (up to this much, for at most this long)
// before the connection closes: closed with unread bytes, the connection is reset, and a client
// still sending its request may never see the answer.
constexpr std::size_t LINGER_BYTES = 1024 * 1024;
constexpr auto LINGER_TIME = std::chrono::seconds(1);

std::string_view content_type(std::string_view name) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 5> TYPES = {{
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
    }};
    for (const auto& [extension, type] : TYPES) {
        if (name.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

// A Host header that can go into the policy as it is: a name or address with a port, nothing
// that could end the directive or add another.
bool plain_host(std::string_view host) {
    return !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' ||
               c == ':' || c == '[' || c == ']';
    });
}

// Scripts, styles and pictures from the page itself only (frames arrive as blob: pictures), and
// the WebSocket of the host the page came from. Some browsers do not count ws: to the same host
// as 'self', hence the explicit address.
std::string security_policy(std::string_view host) {
    std::string connect = "'self'";
    if (plain_host(host)) {
        connect += " ws://";
        connect += host;
    }
    return "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
           "connect-src " +
           connect + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

const WebFile* find_file(std::string_view target) {
    target = target.substr(0, target.find_first_of("?#"));
    if (!target.starts_with('/')) {
        return nullptr;
    }
    std::string_view name = target.substr(1);
    if (name.empty()) {
        name = INDEX_FILE;
    }
    const auto files = web_files();
    const auto found = std::find_if(files.begin(), files.end(),
                                    [&](const WebFile& file) { return file.name == name; });
    return found == files.end() ? nullptr : &*found;
}

std::span<const char> text_bytes(std::string_view text) {
    return {text.data(), text.size()};
}

HttpResponse make_response(http::status status, unsigned version, std::string_view type,
                           std::span<const char> body, bool head_only) {
    HttpResponse response{status, version};
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-cache");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    if (head_only) {
        response.content_length(body.size());
    } else {
        response.body() = body;
        response.prepare_payload();
    }
    return response;
}

// Answers with `status` and closes the connection, after taking what the client still sends.
asio::awaitable<void> refuse(beast::tcp_stream& stream, http::status status,
                             std::string_view text) {
    HttpResponse response =
        make_response(status, 11, "text/plain; charset=utf-8", text_bytes(text), false);
    response.keep_alive(false);
    stream.expires_after(LINGER_TIME);
    const auto [error, written] = co_await http::async_write(stream, response, as_result);
    if (error) {
        co_return;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    std::array<char, 16 * 1024> sink{};
    std::size_t drained = 0;
    while (drained < LINGER_BYTES) {
        const auto [read_error, size] =
            co_await stream.async_read_some(asio::buffer(sink), as_result);
        if (read_error) {
            break;
        }
        drained += size;
    }
}

// The body of a refusal: the status's own words ("Forbidden", "Service Unavailable").
std::string reason_text(http::status status) {
    return std::string(http::obsolete_reason(status)) + "\n";
}

bool is_parse_error(const boost::system::error_code& error) {
    return error.category() == http::make_error_code(http::error::bad_target).category() &&
           error != http::error::end_of_stream && error != http::error::partial_message;
}

}  // namespace

bool for_websocket_layer(const HttpRequest& request) {
    return beast::websocket::is_upgrade(request) ||
           (request.method() != http::verb::get && request.method() != http::verb::head);
}

HttpResponse answer_page_request(const HttpRequest& request) {
    const bool head_only = request.method() == http::verb::head;
    const WebFile* file = find_file(request.target());
    HttpResponse response =
        file == nullptr
            ? make_response(http::status::not_found, request.version(), "text/plain; charset=utf-8",
                            text_bytes(NOT_FOUND), head_only)
            : make_response(http::status::ok, request.version(), content_type(file->name),
                            {reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size()},
                            head_only);
    const auto host = request.find(http::field::host);
    response.set("Content-Security-Policy",
                 security_policy(host == request.end() ? std::string_view()
                                                       : std::string_view(host->value())));
    response.keep_alive(request.keep_alive());
    return response;
}

asio::awaitable<void> refuse_connection(asio::ip::tcp::socket socket, http::status status) {
    beast::tcp_stream stream(std::move(socket));
    const std::string text = reason_text(status);
    co_await refuse(stream, status, text);
}

asio::awaitable<std::optional<WebSocketRequest>> serve_plain_http(asio::ip::tcp::socket socket,
                                                                  std::chrono::milliseconds timeout,
                                                                  const UpgradeCheck& check) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    while (true) {
        http::request_parser<http::empty_body> parser;
        parser.header_limit(MAX_REQUEST_HEAD_BYTES);
        stream.expires_after(timeout);
        const auto [error, size] = co_await http::async_read(stream, buffer, parser, as_result);
        if (error == http::error::header_limit) {
            co_await refuse(stream, http::status::request_header_fields_too_large, HEAD_TOO_LARGE);
            co_return std::nullopt;
        }
        if (is_parse_error(error)) {
            co_await refuse(stream, http::status::bad_request, BAD_REQUEST);
            co_return std::nullopt;
        }
        if (error) {
            co_return std::nullopt;  // gone, or silent too long
        }
        HttpRequest request = parser.release();
        if (for_websocket_layer(request)) {
            if (const http::status verdict = check ? check(request) : http::status::ok;
                verdict != http::status::ok) {
                const std::string text = reason_text(verdict);
                co_await refuse(stream, verdict, text);
                co_return std::nullopt;
            }
            stream.expires_never();
            co_return WebSocketRequest{stream.release_socket(), std::move(request)};
        }
        // A page request has no body. One that says it has one in any coding could be read
        // one way here and another way by a proxy in front of the server (request smuggling).
        if (request.find(http::field::transfer_encoding) != request.end()) {
            co_await refuse(stream, http::status::bad_request, BAD_REQUEST);
            co_return std::nullopt;
        }
        const HttpResponse response = answer_page_request(request);
        stream.expires_after(timeout);
        const auto [write_error, written] = co_await http::async_write(stream, response, as_result);
        if (write_error) {
            co_return std::nullopt;
        }
        if (!response.keep_alive()) {
            boost::system::error_code ignored;
            stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            co_return std::nullopt;
        }
    }
}

}  // namespace panelora::service
