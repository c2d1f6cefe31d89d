// A request head on the WebSocket port, parsed as the service parses it and, when it is for the
// cockpit page, answered.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <string_view>

#include "fuzz/harness_checks.hpp"
#include "service/server/http_routes.hpp"

namespace panelora::fuzz {

long long feed_http_request(Input input) {
    namespace http = boost::beast::http;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(service::MAX_REQUEST_HEAD_BYTES);
    boost::system::error_code error;
    parser.put(boost::asio::buffer(input.data(), input.size()), error);
    if (error || !parser.is_header_done()) {
        return 0;
    }
    const service::HttpRequest& request = parser.get();
    if (service::for_websocket_layer(request)) {
        return 0;
    }
    const service::HttpResponse response = service::answer_page_request(request);
    require(response.result() == http::status::ok || response.result() == http::status::not_found,
            "a page request answered with neither the file nor 404");
    // The Host header goes into the policy: it must never end a directive or add one.
    const std::string_view policy = response["Content-Security-Policy"];
    require(policy.starts_with("default-src 'none'; script-src 'self'; style-src 'self'; "),
            "the policy lost its first directives");
    require(std::count(policy.begin(), policy.end(), ';') == 7,
            "the request changed the number of the policy's directives");
    require(policy.find_first_of("\r\n,") == std::string_view::npos,
            "the policy holds a line break or a second policy");
    return 1;
}

}  // namespace panelora::fuzz
