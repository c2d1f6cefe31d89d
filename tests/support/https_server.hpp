#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace panelora::test {

// A key and certificate in PEM form.
struct PemCredentials {
    std::string certificate;
    std::string private_key;
};

// A certificate authority made up for one test: a fresh key and a self-signed CA certificate.
// Its certificate is written to a PEM file that a client takes as its trusted bundle.
class TestCertificateAuthority {
  public:
    TestCertificateAuthority();
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    const std::filesystem::path& bundle_path() const { return _bundle_path; }
    // A server certificate for IP 127.0.0.1 and DNS localhost, signed by this authority.
    PemCredentials issue_server_certificate() const;

  private:
    struct Keys;
    std::unique_ptr<Keys> _keys;
    TempDir _dir;
    std::filesystem::path _bundle_path;
};

// What the server answers on one path, built as HttpRoute::reply(200, "body").in_chunks().
struct HttpRoute {
    int status = 200;
    std::string body;
    std::string content_type = "text/plain";
    // Sent as the Location header when not empty (redirects).
    std::string location;
    // Wait this long before answering (time-outs).
    std::chrono::milliseconds delay{0};
    // Send the body chunked, without announcing its length.
    bool chunked = false;
    // With its length announced, send this much of the body, then wait `pause` before the
    // rest (a download caught half-way).
    std::optional<std::size_t> pause_at;
    std::chrono::milliseconds pause{0};

    static HttpRoute reply(int status, std::string body = {});
    static HttpRoute redirect(int status, std::string location);
    HttpRoute of_type(std::string type) &&;
    HttpRoute after(std::chrono::milliseconds wait) &&;
    HttpRoute in_chunks() &&;
    HttpRoute pausing_after(std::size_t bytes, std::chrono::milliseconds wait) &&;
};

struct RecordedRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// An HTTPS server on 127.0.0.1 at an ephemeral port, with its own thread. Answers registered
// paths (the query is ignored for matching) and 404 for the rest, one request per connection,
// and records every request it read.
class HttpsTestServer {
  public:
    explicit HttpsTestServer(const TestCertificateAuthority& signer);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::uint16_t port() const;
    // "https://127.0.0.1:{port}{path_and_query}".
    std::string url(std::string_view path_and_query) const;
    void route(const std::string& path, HttpRoute route);
    std::vector<RecordedRequest> requests() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace panelora::test
