#include "core/net/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <stop_token>

#include "support/https_server.hpp"
#include "support/log_capture.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"
#include "support/wine.hpp"

namespace panelora::core {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> targets_of(const test::HttpsTestServer& server) {
    std::vector<std::string> targets;
    for (const auto& request : server.requests()) {
        targets.push_back(request.target);
    }
    return targets;
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path().filename());
    }
    return files;
}

// Bytes that differ along the body, so a shifted or truncated copy shows.
std::string pattern_body(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>((i * 31 + i / 251) & 0xff);
    }
    return body;
}

class HttpClientTest : public ::testing::Test {
  protected:
    HttpOptions trusting_test_ca() const {
        HttpOptions options;
        options.ca_bundle = ca.bundle_path().string();
        options.user_agent = "Panelora-Server/test";
        options.connect_timeout = 5s;
        options.total_timeout = 20s;
        return options;
    }

    test::TestCertificateAuthority ca;
    test::HttpsTestServer server{ca};
    HttpClient client{trusting_test_ca()};
};

TEST_F(HttpClientTest, GetReturnsTheBodyAndSendsTheUserAgent) {
    server.route("/doc.json",
                 test::HttpRoute::reply(200, R"({"a": 1})").of_type("application/json"));

    const HttpResult result = client.get(server.url("/doc.json?v=2"));

    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, R"({"a": 1})");
    EXPECT_EQ(result.content_type, "application/json");
    EXPECT_TRUE(result.error.empty());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/doc.json?v=2");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "Panelora-Server/test");
}

TEST_F(HttpClientTest, StatusDecidesBetweenSuccessAndHttpError) {
    server.route("/created", test::HttpRoute::reply(201, "made"));
    server.route("/busy", test::HttpRoute::reply(503, "try later"));
    struct Case {
        const char* path;
        HttpOutcome outcome;
        long status;
        const char* body;
    };
    for (const Case& c : {Case{"/created", HttpOutcome::ok, 201, "made"},
                          Case{"/busy", HttpOutcome::http_error, 503, "try later"},
                          Case{"/nowhere", HttpOutcome::http_error, 404, "not found"}}) {
        SCOPED_TRACE(c.path);
        const HttpResult result = client.get(server.url(c.path));
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.body, c.body);
        if (c.outcome != HttpOutcome::ok) {
            EXPECT_EQ(result.error, "HTTP status " + std::to_string(c.status));
        }
    }
}

TEST_F(HttpClientTest, RedirectsAreFollowedWithinBoundsAndOnlyToHttp) {
    HttpOptions options = trusting_test_ca();
    options.max_redirects = 3;
    const HttpClient bounded(options);
    server.route("/new", test::HttpRoute::reply(200, "moved here"));
    server.route("/relative", test::HttpRoute::redirect(302, "/new"));
    server.route("/absolute", test::HttpRoute::redirect(301, server.url("/new")));
    server.route("/loop", test::HttpRoute::redirect(302, "/loop"));
    server.route("/to-ftp", test::HttpRoute::redirect(302, "ftp://127.0.0.1:1/file"));
    server.route("/to-file", test::HttpRoute::redirect(302, "file:///etc/hostname"));
    struct Case {
        const char* path;
        HttpOutcome outcome;
        const char* body;
        std::vector<std::string> visited;
    };
    const Case cases[] = {
        {"/relative", HttpOutcome::ok, "moved here", {"/relative", "/new"}},
        {"/absolute", HttpOutcome::ok, "moved here", {"/absolute", "/new"}},
        {"/loop", HttpOutcome::transport_error, "", {"/loop", "/loop", "/loop", "/loop"}},
        {"/to-ftp", HttpOutcome::transport_error, "", {"/to-ftp"}},
        {"/to-file", HttpOutcome::transport_error, "", {"/to-file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::size_t before = server.requests().size();
        const HttpResult result = bounded.get(server.url(c.path));
        EXPECT_EQ(result.outcome, c.outcome) << result.error;
        EXPECT_EQ(result.body, c.body);
        const auto targets = targets_of(server);
        EXPECT_EQ(std::vector<std::string>(targets.begin() + static_cast<std::ptrdiff_t>(before),
                                           targets.end()),
                  c.visited);
    }
}

TEST_F(HttpClientTest, TransportFailuresAreToldApartFromStatuses) {
    test::TestCertificateAuthority stranger;
    test::HttpsTestServer untrusted(stranger);
    untrusted.route("/doc", test::HttpRoute::reply(200, "secret document"));
    server.route("/slow", test::HttpRoute::reply(200, "late").after(5s));
    HttpOptions impatient_options = trusting_test_ca();
    impatient_options.total_timeout = 300ms;
    HttpOptions system_bundle_options = trusting_test_ca();
    system_bundle_options.ca_bundle.clear();

    struct Case {
        const char* name;
        HttpClient client;
        std::string url;
    };
    const Case cases[] = {
        {"certificate of an unknown authority", client, untrusted.url("/doc")},
        {"test authority not in the system bundle", HttpClient(system_bundle_options),
         server.url("/doc")},
        {"nobody listening", client,
         "https://127.0.0.1:" + std::to_string(test::free_port(SOCK_STREAM)) + "/"},
        {"time-out", HttpClient(impatient_options), server.url("/slow")},
        {"scheme other than http", client, "file:///etc/hostname"},
        {"malformed URL", client, "https://127.0.0.1:99999999/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.client.options().ca_bundle.empty() && test::under_wine()) {
            test::skip_case(c.name,
                            "Wine's Schannel leaves a server's certificate unchecked when "
                            "no bundle is given, where Windows checks it against the "
                            "system's store");
            continue;
        }
        const HttpResult result = c.client.get(c.url);
        EXPECT_EQ(result.outcome, HttpOutcome::transport_error);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(result.body.empty());
        EXPECT_FALSE(result.error.empty());
    }
    EXPECT_TRUE(untrusted.requests().empty()) << "no request may reach an unverified server";

    // The same kind of server is reachable once its authority is trusted.
    HttpOptions trusting_stranger = trusting_test_ca();
    trusting_stranger.ca_bundle = stranger.bundle_path().string();
    EXPECT_EQ(HttpClient(trusting_stranger).get(untrusted.url("/doc")).body, "secret document");
}

TEST_F(HttpClientTest, BodiesPastTheLimitAreRefused) {
    constexpr std::size_t limit = 100'000;
    HttpOptions options = trusting_test_ca();
    options.max_body_bytes = limit;
    const HttpClient limited(options);
    server.route("/exact", test::HttpRoute::reply(200, pattern_body(limit)));
    server.route("/announced", test::HttpRoute::reply(200, pattern_body(limit + 1)));
    server.route("/chunked", test::HttpRoute::reply(200, pattern_body(4 * limit)).in_chunks());
    struct Case {
        const char* path;
        HttpOutcome outcome;
    };
    for (const Case& c :
         {Case{"/exact", HttpOutcome::ok}, Case{"/announced", HttpOutcome::too_large},
          Case{"/chunked", HttpOutcome::too_large}}) {
        SCOPED_TRACE(c.path);
        const HttpResult result = limited.get(server.url(c.path));
        EXPECT_EQ(result.outcome, c.outcome) << result.error;
        EXPECT_LE(result.body.size(), limit);
        if (c.outcome == HttpOutcome::too_large) {
            EXPECT_THAT(result.error, HasSubstr("larger than 100000 bytes"));
        }
    }
}

TEST_F(HttpClientTest, DownloadReplacesTheTargetAndReportsProgress) {
    const std::string body = pattern_body(1'000'000);
    server.route("/sized.zip", test::HttpRoute::reply(200, body));
    server.route("/chunked.zip", test::HttpRoute::reply(200, body).in_chunks());
    const test::TempDir dir;
    const auto target = dir / "package.zip";
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with length");
        test::write_file(target, "older package");
        std::vector<std::uint64_t> received;
        std::vector<std::optional<std::uint64_t>> totals;

        const HttpResult result =
            client.download(server.url(chunked ? "/chunked.zip" : "/sized.zip"), target,
                            [&](std::uint64_t bytes, std::optional<std::uint64_t> total) {
                                received.push_back(bytes);
                                totals.push_back(total);
                            });

        ASSERT_TRUE(result.ok()) << result.error;
        EXPECT_TRUE(result.body.empty());
        EXPECT_TRUE(test::read_file(target) == body);
        EXPECT_THAT(files_in(dir.path()), ElementsAre("package.zip"));
        ASSERT_GT(received.size(), 1u) << "progress comes while the body arrives";
        EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
        EXPECT_EQ(received.back(), body.size());
        const std::optional<std::uint64_t> expected_total =
            chunked ? std::nullopt : std::optional<std::uint64_t>(body.size());
        EXPECT_EQ(totals.front(), expected_total);
        EXPECT_EQ(totals.back(), expected_total);
    }
}

TEST_F(HttpClientTest, FailedDownloadLeavesNoFileAndKeepsTheOldOne) {
    HttpOptions options = trusting_test_ca();
    options.max_body_bytes = 50'000;
    const HttpClient limited(options);
    server.route("/big.zip", test::HttpRoute::reply(200, pattern_body(200'000)).in_chunks());
    server.route("/gone.zip", test::HttpRoute::reply(410, pattern_body(10'000)));
    server.route("/hop", test::HttpRoute::redirect(302, "/gone.zip"));
    const test::TempDir dir;
    const auto target = dir / "package.zip";
    test::write_file(target, "older package");
    struct Case {
        const char* path;
        HttpOutcome outcome;
        long status;
    };
    for (const Case& c : {Case{"/big.zip", HttpOutcome::too_large, 200},
                          Case{"/gone.zip", HttpOutcome::http_error, 410},
                          Case{"/hop", HttpOutcome::http_error, 410}}) {
        SCOPED_TRACE(c.path);
        const HttpResult result = limited.download(server.url(c.path), target);
        EXPECT_EQ(result.outcome, c.outcome) << result.error;
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(test::read_file(target), "older package");
        EXPECT_THAT(files_in(dir.path()), ElementsAre("package.zip"));
    }

    const HttpResult no_folder =
        limited.download(server.url("/gone.zip"), dir / "missing" / "package.zip");
    EXPECT_EQ(no_folder.outcome, HttpOutcome::file_error);
    EXPECT_THAT(files_in(dir.path()), ElementsAre("package.zip"));
}

TEST_F(HttpClientTest, PostSendsTheJsonBodyWithItsContentType) {
    server.route("/mp/collect", test::HttpRoute::reply(204));
    const std::string json =
        R"({"client_id": "x", "events": [{"name": "app_open", "params": {}}]})";

    const HttpResult result =
        client.post_json(server.url("/mp/collect?measurement_id=G-1&api_secret=s3"), json);

    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.status, 204);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/mp/collect?measurement_id=G-1&api_secret=s3");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "Panelora-Server/test");
    EXPECT_EQ(requests[0].body, json);
}

TEST_F(HttpClientTest, SecretsInTheQueryNeverReachTheLog) {
    test::CapturedLog log(/*debug_mode=*/true);
    server.route("/slow", test::HttpRoute::reply(200, "late").after(5s));
    HttpOptions impatient = trusting_test_ca();
    impatient.total_timeout = 200ms;
    const std::string query = "?api_secret=TOPSECRET";

    const HttpResult missing = client.get(server.url("/mp/collect" + query));
    const HttpResult posted = client.post_json(server.url("/mp/collect" + query), "{}");
    const HttpResult slow = HttpClient(impatient).get(server.url("/slow" + query));

    EXPECT_EQ(missing.outcome, HttpOutcome::http_error) << missing.error;
    EXPECT_EQ(posted.outcome, HttpOutcome::http_error) << posted.error;
    EXPECT_EQ(slow.outcome, HttpOutcome::transport_error) << slow.error;
    for (const HttpResult* result : {&missing, &posted, &slow}) {
        EXPECT_THAT(result->error, Not(HasSubstr("TOPSECRET")));
    }
    EXPECT_TRUE(log.contains(server.url("/mp/collect") + " failed: HTTP status 404"));
    EXPECT_TRUE(log.contains(server.url("/slow") + " failed"));
    for (const std::string& line : log.lines()) {
        EXPECT_THAT(line, Not(HasSubstr("TOPSECRET")));
    }
}

TEST_F(HttpClientTest, AStopRequestEndsARequestInFlightAndKeepsNewOnesFromStarting) {
    // A peer that takes the connection and never says a word: only the stop can end the request.
    auto [silent, port] = test::bound_socket(SOCK_STREAM);
    ASSERT_EQ(::listen(silent.get(), 4), 0);
    std::stop_source stop;
    HttpOptions options = trusting_test_ca();
    options.connect_timeout = 120s;
    options.total_timeout = 0s;
    options.stop = stop.get_token();
    const HttpClient stoppable(options);

    auto pending = std::async(std::launch::async, [&, port = port] {
        return stoppable.post_json("https://127.0.0.1:" + std::to_string(port) + "/mp/collect",
                                   "{}");
    });
    const test::UniqueSocket held = test::accept_connection(silent, 5s);
    ASSERT_TRUE(held.valid()) << "the request never connected";
    stop.request_stop();
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    const HttpResult cut = pending.get();
    EXPECT_EQ(cut.outcome, HttpOutcome::transport_error);
    EXPECT_EQ(cut.error, "request cancelled");

    server.route("/late", test::HttpRoute::reply(200, "late"));
    EXPECT_EQ(stoppable.get(server.url("/late")).error, "request cancelled");
    EXPECT_TRUE(server.requests().empty());
}

TEST(RedactUrlTest, KeepsSchemeHostAndPathOnly) {
    struct Case {
        const char* url;
        const char* redacted;
    };
    for (const Case& c :
         {Case{"https://host:8443/mp/collect?api_secret=x&id=y", "https://host:8443/mp/collect"},
          Case{"https://user:pass@host/a/b#part", "https://host/a/b"},
          Case{"https://host/a@b/c?q", "https://host/a@b/c"},
          Case{"https://host", "https://host"}}) {
        EXPECT_EQ(redact_url(c.url), c.redacted);
    }
}

}  // namespace
}  // namespace panelora::core
