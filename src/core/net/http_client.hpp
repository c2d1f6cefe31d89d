#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/configuration/config.hpp"

namespace panelora::core {

struct HttpOptions {
    // PEM file of the authorities to trust instead of the system's; empty: the system's bundle.
    std::string ca_bundle;
    // Sent as the User-Agent header; empty: no such header.
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    // The transfer is given up when no byte arrived for this long (whole seconds; 0: never).
    std::chrono::milliseconds stall_timeout{std::chrono::seconds(10)};
    // Limit on the whole request, redirects included (0: none).
    std::chrono::milliseconds total_timeout{0};
    // A response body longer than this ends the transfer as too large.
    std::uint64_t max_body_bytes = 64ull * 1024 * 1024;
    int max_redirects = 10;
    // Once a stop is requested here, a request in flight ends at once as a transport error
    // ("request cancelled") and a new one does not start; the time-outs above hold regardless.
    std::stop_token stop;
};

// The trusted bundle of `config` and a User-Agent naming this server and its version.
HttpOptions http_options_from(const Config& config);

enum class HttpOutcome {
    ok,               // a 2xx answer, received whole
    transport_error,  // no usable answer: URL, name look-up, connect, TLS, time-out, redirects
    http_error,       // the server answered with a status outside 2xx
    too_large,        // the body went past `max_body_bytes`
    file_error,       // a download could not be written or moved into place
};

struct HttpResult {
    HttpOutcome outcome = HttpOutcome::transport_error;
    // The final answer's status; 0 when none arrived.
    long status = 0;
    // The body of a get or post (also of an error answer); always empty for a download.
    std::string body;
    std::string content_type;
    // One short line for log messages, empty on success. Never holds a query string.
    std::string error;

    bool ok() const { return outcome == HttpOutcome::ok; }
};

// Bytes of the body received so far, and its announced size when the server gave one.
using HttpProgress =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// A blocking HTTP(S) client. TLS peers and host names are always verified; only http and https
// are spoken, redirects included. Immutable once built, so one instance may serve several
// threads at once; every call uses its own connection. Calls never throw: the result says what
// happened, and a failure adds one debug line whose URL is cut at the query.
class HttpClient {
  public:
    explicit HttpClient(HttpOptions options);

    const HttpOptions& options() const { return _options; }
    // The same client, its requests ended by `stop` (a worker task's token).
    HttpClient with_stop(std::stop_token stop) const;

    HttpResult get(const std::string& url) const;
    // Posts `json` with "Content-Type: application/json".
    HttpResult post_json(const std::string& url, std::string_view json) const;
    // Streams the body into a temporary file beside `target` and moves it into place only when
    // the whole 2xx body arrived; on any failure the temporary file is removed and an existing
    // `target` is left as it was. The folder of `target` must exist.
    HttpResult download(const std::string& url, const std::filesystem::path& target,
                        const HttpProgress& progress = {}) const;

  private:
    HttpOptions _options;
};

// `url` fit for a log line: user name, password, query and fragment removed.
std::string redact_url(std::string_view url);

}  // namespace panelora::core
