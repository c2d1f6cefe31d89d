/*
 * Tests the HTTP side of the port that also carries the WebSocket. The first tests hand requests
 * straight to the routing functions, so status, headers and policy are checked without a network.
 * The later ones start the whole service and write raw bytes over TCP, because keep-alive, the
 * refusal of malformed input and the upgrade show only on a real connection. Several responses can
 * be read in order from one such connection, and a WebSocket client connected alongside shows
 * whether plain requests disturb it.
 */
#include "service/server/http_routes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>

#include "support/service_runner.hpp"
#include "support/wait.hpp"
#include "support/ws_client.hpp"

namespace panelora::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Builds an HTTP/1.1 request; 11 is how Beast writes that version. A nullopt host leaves the
// header out, while an empty string sends it with an empty value, and the policy test needs both.
HttpRequest request(http::verb method, std::string_view target,
                    std::optional<std::string> host = "192.168.1.20:8080") {
    HttpRequest made{method, target, 11};
    if (host) {
        made.set(http::field::host, *host);
    }
    return made;
}

// Copies by pointer and size, so a binary body such as the PNG is not cut at its first zero byte.
std::string body_of(const HttpResponse& response) {
    return {response.body().data(), response.body().size()};
}

// Beast gives an empty value for a field that is absent, so a missing header shows up as a failed
// comparison and not as an exception.
std::string header(const HttpResponse& response, http::field field) {
    return std::string(response[field]);
}

std::string header(const HttpResponse& response, std::string_view name) {
    return std::string(response[name]);
}

TEST(HttpRoutesTest, ThePageAndItsFilesAreServedWithTheirTypesAndUnknownPathsAreNotFound) {
    // A query is ignored when the path is looked up, as /?from=qr shows, but the path itself has
    // to match exactly: a doubled slash, a folder prefix, dot segments or a missing leading slash
    // give 404 and are not normalized into a known path.
    const struct {
        std::string_view target;
        http::status status;
        std::string_view type;
        std::string_view body_starts;
    } cases[] = {
        {"/", http::status::ok, "text/html; charset=utf-8", "<!doctype html>"},
        {"/index.html", http::status::ok, "text/html; charset=utf-8", "<!doctype html>"},
        {"/?from=qr", http::status::ok, "text/html; charset=utf-8", "<!doctype html>"},
        {"/cockpit.js", http::status::ok, "text/javascript; charset=utf-8", "//"},
        {"/cockpit.css", http::status::ok, "text/css; charset=utf-8", ":root"},
        {"/icon.png", http::status::ok, "image/png", "\x89PNG"},
        {"/missing.js", http::status::not_found, "text/plain; charset=utf-8", "Not Found"},
        {"//cockpit.js", http::status::not_found, "text/plain; charset=utf-8", "Not Found"},
        {"/web/cockpit.js", http::status::not_found, "text/plain; charset=utf-8", "Not Found"},
        {"/../resources/web/index.html", http::status::not_found, "text/plain; charset=utf-8",
         "Not Found"},
        {"cockpit.js", http::status::not_found, "text/plain; charset=utf-8", "Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const HttpResponse response = answer_page_request(request(http::verb::get, c.target));
        EXPECT_EQ(response.result(), c.status);
        EXPECT_EQ(header(response, http::field::content_type), c.type);
        EXPECT_TRUE(body_of(response).starts_with(c.body_starts));
        // Checked for the 404 text too, since a client on a kept connection finds the start of the
        // next response by this number.
        EXPECT_EQ(header(response, http::field::content_length),
                  std::to_string(response.body().size()));
        EXPECT_EQ(header(response, http::field::cache_control), "no-cache");
        EXPECT_EQ(header(response, "X-Content-Type-Options"), "nosniff");
        // request() sets no Connection header, and HTTP/1.1 then keeps the connection open; a 404
        // is no reason to end it.
        EXPECT_TRUE(response.keep_alive());

        // HEAD: the same head, no body.
        const HttpResponse head = answer_page_request(request(http::verb::head, c.target));
        EXPECT_EQ(head.result(), c.status);
        // The length is that of the GET body although this response carries none, so it can't be
        // taken from the HEAD response's own body.
        EXPECT_EQ(header(head, http::field::content_length),
                  std::to_string(response.body().size()));
        EXPECT_EQ(head.body().size(), 0u);
    }
}

TEST(HttpRoutesTest, ThePolicyAllowsOnlyThePageItselfAndTheWebSocketOfItsHost) {
    const std::string fixed =
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; ";
    const std::string rest = "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    const struct {
        std::optional<std::string> host;
        std::string connect;
    } cases[] = {
        {"192.168.1.20:8080", "connect-src 'self' ws://192.168.1.20:8080"},
        {"[fe80::1]:8080", "connect-src 'self' ws://[fe80::1]:8080"},
        {"desk-pc.local:9000", "connect-src 'self' ws://desk-pc.local:9000"},
        // A Host that would add a directive of its own is left out.
        {"evil; script-src *", "connect-src 'self'"},
        {"a b", "connect-src 'self'"},
        {"", "connect-src 'self'"},
        {std::nullopt, "connect-src 'self'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.value_or("(no host)"));
        // The not-found answer has to carry the same policy as the page.
        for (const auto target : {"/", "/missing"}) {
            const HttpResponse response =
                answer_page_request(request(http::verb::get, target, c.host));
            EXPECT_EQ(header(response, "Content-Security-Policy"), fixed + c.connect + rest);
        }
    }
}

TEST(HttpRoutesTest, UpgradesAndOtherMethodsGoToTheWebSocketLayer) {
    HttpRequest upgrade = request(http::verb::get, "/");
    upgrade.set(http::field::connection, "Upgrade");
    upgrade.set(http::field::upgrade, "websocket");
    // An upgrade to another protocol is treated as a plain page request: a GET with a Connection:
    // Upgrade header still needs websocket as its Upgrade value to change layers.
    HttpRequest other_upgrade = request(http::verb::get, "/");
    other_upgrade.set(http::field::connection, "Upgrade");
    other_upgrade.set(http::field::upgrade, "h2c");

    EXPECT_TRUE(for_websocket_layer(upgrade));
    EXPECT_TRUE(for_websocket_layer(request(http::verb::post, "/")));
    EXPECT_TRUE(for_websocket_layer(request(http::verb::options, "/")));
    EXPECT_FALSE(for_websocket_layer(request(http::verb::get, "/")));
    EXPECT_FALSE(for_websocket_layer(request(http::verb::head, "/cockpit.js")));
    EXPECT_FALSE(for_websocket_layer(other_upgrade));
}

// A plain TCP client of the WebSocket port that writes raw bytes and reads one HTTP response.
class RawClient {
  public:
    // Connects at once. No error_code is passed, so a refused connection throws and ends the test
    // there.
    explicit RawClient(std::uint16_t port) : _socket(_context) {
        _socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }

    void write(std::string_view bytes) { asio::write(_socket, asio::buffer(bytes)); }

    // The next response; its status is 0 when none could be read.
    http::response<http::string_body> read_response() {
        // The parser is new for each response, but the buffer is a member: http::read may take in
        // more bytes than one message needs, and the surplus has to be there for the next call.
        http::response_parser<http::string_body> parser;
        boost::system::error_code error;
        http::read(_socket, _buffer, parser, error);
        if (error) {
            return {};
        }
        return parser.release();
    }

    // Whether the server has closed its side (nothing more than what was read comes). A server
    // that keeps the connection open ends it only after its request timeout.
    bool closed_by_server() {
        char byte = 0;
        boost::system::error_code error;
        // Reads the socket directly, past _buffer, so the response has to be read first. A reset
        // counts as closed too: a system may send one instead of an orderly end when a socket is
        // closed with unread input, such as the rest of an overlong header.
        const std::size_t size = _socket.read_some(asio::buffer(&byte, 1), error);
        return size == 0 && (error == asio::error::eof || error == asio::error::connection_reset);
    }

  private:
    asio::io_context _context;
    tcp::socket _socket;
    beast::flat_buffer _buffer;
};

TEST(HttpRoutesTest, PlainRequestsAreAnsweredOrRefusedWithoutDisturbingConnectedClients) {
    test::ServiceRunner runner;
    runner.start();
    // Connected before the plain requests begin and checked again after them, so a refusal that
    // upset other connections would show.
    test::WsTestClient tablet(runner.ws_port());
    ASSERT_TRUE(tablet.next_message());  // greeting

    const std::string huge_line = "X-Filler: " + std::string(100 * 1024, 'a') + "\r\n";
    const struct {
        std::string name;
        std::string request;
        unsigned status;
        std::string body_contains;
        // Whether the server must end the connection after its answer. The refusals with 400 or
        // 431 do, and so does a request that asks for it; a 404 does not.
        bool closes;
    } cases[] = {
        {"page", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, "<!doctype html>", false},
        {"unknown path", "GET /admin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404, "Not Found", false},
        {"asked to close", "GET /cockpit.css HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 200,
         ":root", true},
        {"header line of 100 KB", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + huge_line + "\r\n", 431,
         "Request Header Fields Too Large", true},
        {"not HTTP", "HELLO THERE\r\n\r\n", 400, "Bad Request", true},
        {"other method", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", 400,
         "WebSocket handshake", true},
        // a body on a page request, in a coding the server knows or not
        {"unknown transfer coding",
         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: xchunked\r\n\r\n", 400,
         "Bad Request", true},
        {"chunked page request",
         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400,
         "Bad Request", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A connection of its own for each case, because a case may leave it closed.
        RawClient browser(runner.ws_port());
        browser.write(c.request);
        const auto response = browser.read_response();
        EXPECT_EQ(response.result_int(), c.status);
        EXPECT_NE(response.body().find(c.body_contains), std::string::npos) << response.body();
        if (c.closes) {
            EXPECT_TRUE(browser.closed_by_server());
        } else {
            // A second request on the same socket proves that it stayed open. Calling
            // closed_by_server() here would block until the server's request timeout.
            browser.write("GET /icon.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            EXPECT_EQ(browser.read_response().result_int(), 200) << "kept open";
        }
    }

    // The tablet connected all along is still served, and none of the requests became a client.
    EXPECT_TRUE(tablet.send_json({{"command", "xtexture_list_windows"}}));
    EXPECT_TRUE(
        tablet.wait_for([](const Json& m) { return m.value("type", "") == "xtexture_windows"; }));
    EXPECT_TRUE(tablet.wait_for([](const Json& m) { return m.contains("status"); }));
    EXPECT_FALSE(tablet.closed());
    EXPECT_EQ(runner.state.client_count(), 1u);
}

TEST(HttpRoutesTest, ABrowserConnectionKeptOpenCanLoadSeveralFilesThenUpgrade) {
    test::ServiceRunner runner;
    runner.start();
    // The three files and the upgrade share this one connection, so the server has to hand a
    // socket that already served pages over to the WebSocket session.
    RawClient browser(runner.ws_port());
    for (const char* target : {"/", "/cockpit.css", "/cockpit.js"}) {
        SCOPED_TRACE(target);
        browser.write(std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(browser.read_response().result_int(), 200);
    }
    browser.write(
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    const auto switched = browser.read_response();
    EXPECT_EQ(switched.result_int(), 101);
    // The accept value is computed from the Sec-WebSocket-Key sent above, so a match shows that
    // the handshake was really answered and not just given a 101 status.
    EXPECT_EQ(switched[http::field::sec_websocket_accept], "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // The client list is filled on the service's side, so it is polled instead of being read once
    // right after the response.
    EXPECT_TRUE(test::eventually([&] { return runner.state.client_count() == 1; }));
}

}  // namespace
}  // namespace panelora::service
