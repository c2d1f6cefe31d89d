/*
 * Runs the usage reporter against a local HTTPS server and checks what it stores, sends and logs.
 * The tests build Analytics objects from the fixture's settings and its worker pool; log_event()
 * returns a future for the outcome, while the server's recorded requests and the captured log show
 * the effects. The client id lives in a file below a temporary home, so a second Analytics with
 * the same settings meets the id of the first. Sends run on the pool's threads, so a test waits
 * for the future or for the pending count before it reads results.
 */
#include "core/runtime/analytics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/https_server.hpp"
#include "support/log_capture.hpp"
#include "support/matchers.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace panelora::core {
namespace {

using namespace std::chrono_literals;
using test::FullyMatches;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* MEASUREMENT_ID = "G-TEST123";
constexpr const char* API_SECRET = "k3Vq-9xZ_TestSecret22c";
// The fixed 4 is the version digit of a random UUID and [89ab] its variant; upper-case digits do
// not match.
constexpr const char* UUID4 = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

// Members are built in the order they are declared and destroyed in reverse: data_dir needs home,
// id_file needs data_dir and the server needs the authority. An Analytics made in a test body goes
// before all of them, so the pool it was given outlives it.
class AnalyticsTest : public ::testing::Test {
  protected:
    // The endpoint is a parameter so that a test can aim at a dead port or a silent socket and
    // keep the rest valid. Nothing here creates data_dir, and the test with incomplete settings
    // relies on that.
    AnalyticsSettings settings_for(std::string endpoint) const {
        AnalyticsSettings settings;
        settings.endpoint = std::move(endpoint);
        settings.measurement_id = MEASUREMENT_ID;
        settings.api_secret = API_SECRET;
        settings.http.ca_bundle = ca.bundle_path().string();
        settings.data_dir = data_dir;
        return settings;
    }
    AnalyticsSettings settings() const { return settings_for(server.url("/mp/collect")); }

    // The event threads log into the test's capture, so each test lets them finish first.
    static void wait_for_events(const Analytics& analytics) {
        // A failed ASSERT_TRUE leaves only this helper: the test counts as failed, but its body
        // goes on.
        ASSERT_TRUE(test::eventually([&] { return analytics.pending_events() == 0; }));
    }

    test::TempDir home;
    std::filesystem::path data_dir = home / ".config" / "Panelora";
    std::filesystem::path id_file = data_dir / "analytics_client_id.txt";
    test::TestCertificateAuthority ca;
    test::HttpsTestServer server{ca};
    // After the server: its threads are joined before the server goes.
    WorkerPool workers{{.threads = 2, .queue_limit = 16}};
};

TEST_F(AnalyticsTest, TheFirstStartCreatesTheClientIdAndLaterStartsReuseIt) {
    const Analytics first(settings(), workers);
    EXPECT_THAT(first.client_id(), FullyMatches(UUID4));
    // Read while the first object is still alive: the id has to be on disk once the constructor
    // returns, not at destruction.
    EXPECT_EQ(test::read_file(id_file), first.client_id()) << "36 characters, no line end";

    const Analytics second(settings(), workers);
    EXPECT_EQ(second.client_id(), first.client_id());
    EXPECT_EQ(test::read_file(id_file), first.client_id());
}

TEST_F(AnalyticsTest, AStoredClientIdIsTrimmedAndABlankOneReplaced) {
    struct Case {
        const char* name;
        std::string stored;
        std::string expected_id;  // empty: a new id
    };
    const Case cases[] = {
        {"line end", "4f1c2d3e-aaaa-4bbb-8ccc-0123456789ab\n",
         "4f1c2d3e-aaaa-4bbb-8ccc-0123456789ab"},
        {"blanks around", "  legacy-id \r\n", "legacy-id"},
        {"empty", "", ""},
        {"white space only", " \n\t", ""},
        {"far too long to be an id", std::string(5000, 'a'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the file, so an id created for one case cannot pass for the stored
        // id of the next.
        test::write_file(id_file, c.stored);
        const Analytics analytics(settings(), workers);
        // White space around an id does not count: " \n\t" is as good as empty and gives a new id,
        // while "  legacy-id \r\n" gives "legacy-id", which is accepted although it is no UUID.
        if (c.expected_id.empty()) {
            EXPECT_THAT(analytics.client_id(), FullyMatches(UUID4));
            EXPECT_EQ(test::read_file(id_file), analytics.client_id());
        } else {
            EXPECT_EQ(analytics.client_id(), c.expected_id);
            EXPECT_EQ(test::read_file(id_file), c.stored) << "a usable id is not rewritten";
        }
    }
}

TEST_F(AnalyticsTest, EventsArePostedWithTheClientIdAndEngagementTime) {
    server.route("/mp/collect", test::HttpRoute::reply(204));
    Analytics analytics(settings(), workers);
    struct Case {
        const char* event;
        Json params;
        const char* expected_params;
    };
    // The cases fix when an engagement time is added: {"component": "server"} gains the default of
    // 100, a given 500 stays as it is, and an empty object stays empty.
    const Case cases[] = {
        {"app_open",
         {{"component", "server"}},
         R"({"component": "server", "engagement_time_msec": 100})"},
        {"app_close",
         {{"engagement_time_msec", 500}, {"duration", "unknown"}},
         R"({"engagement_time_msec": 500, "duration": "unknown"})"},
        {"bare", Json::object(), "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        // The server keeps its requests from case to case, so the count is compared with the one
        // before: 0 becomes 1, then 2, then 3. A second post of the same event would fail this
        // too.
        const std::size_t before = server.requests().size();
        const auto outcome = analytics.log_event(c.event, c.params);
        // The bounded wait comes first because get() would block for good on an event that never
        // finishes.
        ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(outcome.get(), AnalyticsOutcome::sent);
        ASSERT_EQ(server.requests().size(), before + 1);
        const auto request = server.requests().back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, std::string("/mp/collect?measurement_id=") + MEASUREMENT_ID +
                                      "&api_secret=" + API_SECRET);
        EXPECT_EQ(request.headers.at("content-type"), "application/json");
        // The braces make "events" an array holding one object. Both sides are compared as parsed
        // values, so the order of keys in the body does not matter.
        const nlohmann::json expected = {
            {"client_id", analytics.client_id()},
            {"events",
             {{{"name", c.event}, {"params", nlohmann::json::parse(c.expected_params)}}}}};
        EXPECT_EQ(nlohmann::json::parse(request.body), expected);
    }
    wait_for_events(analytics);
}

TEST_F(AnalyticsTest, AFailedSendLogsOneErrorLineWithoutTheSecret) {
    server.route("/mp/broken", test::HttpRoute::reply(500, "oops"));
    struct Case {
        const char* name;
        std::string endpoint;
        const char* expected_line;
    };
    // No listener is started on the free port, so that connection fails, and only the prefix of
    // its line is checked.
    const Case cases[] = {
        {"no network",
         "https://127.0.0.1:" + std::to_string(test::free_port(SOCK_STREAM)) + "/mp/collect",
         "Analytics Error: "},
        {"error status", server.url("/mp/broken"), "Analytics Error: HTTP status 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before analytics, so it is still capturing when analytics is destroyed. A new
        // capture per case also starts without lines.
        test::CapturedLog log;
        Analytics analytics(settings_for(c.endpoint), workers);
        const auto outcome = analytics.log_event("app_open", {{"component", "server"}});
        wait_for_events(analytics);
        EXPECT_EQ(outcome.get(), AnalyticsOutcome::failed);
        // Exactly one line is allowed, so building an Analytics with complete settings must not
        // log anything either.
        EXPECT_THAT(log.lines(), ElementsAre(StartsWith(c.expected_line)));
        // The secret is part of the request's query string, so an error text that quoted the URL
        // would give it away.
        EXPECT_THAT(log.lines().front(), Not(HasSubstr(API_SECRET)));
    }
}

TEST_F(AnalyticsTest, WithoutMeasurementIdOrSecretNothingIsSentOrStored) {
    for (const bool drop_secret : {false, true}) {
        SCOPED_TRACE(drop_secret ? "no secret" : "no measurement id");
        // Both operands are members of the same type, so the conditional yields the member itself
        // and clear() empties it in incomplete, not in a copy.
        AnalyticsSettings incomplete = settings();
        (drop_secret ? incomplete.api_secret : incomplete.measurement_id).clear();
        test::CapturedLog log;
        Analytics analytics(incomplete, workers);
        const auto outcome = analytics.log_event("app_open", {{"component", "server"}});

        EXPECT_FALSE(analytics.enabled());
        EXPECT_EQ(outcome.get(), AnalyticsOutcome::not_sent);
        EXPECT_EQ(analytics.pending_events(), 0) << "no task may have been posted";
        EXPECT_THAT(log.lines(), ElementsAre(HasSubstr("Usage reporting is off")));
        EXPECT_THAT(server.requests(), IsEmpty());
        // Both rounds share one home, and no client id may be created for a reporter that is off.
        EXPECT_FALSE(std::filesystem::exists(data_dir));
    }
}

TEST_F(AnalyticsTest, TheWorkersStopEndsAnEventTheCollectorNeverAnswers) {
    // A collector that takes the connection and never says a word.
    auto [silent, port] = test::bound_socket(SOCK_STREAM);
    // Nobody calls accept(): the system completes the connection from the backlog, and the TLS
    // handshake then waits for an answer that never comes.
    ASSERT_EQ(::listen(silent.get(), 4), 0);
    test::CapturedLog log;
    Analytics analytics(settings_for("https://127.0.0.1:" + std::to_string(port) + "/mp/collect"),
                        workers);
    const auto hanging = analytics.log_event("app_close", {{"duration", "unknown"}});
    // A listening socket turns readable when a connection waits on it. This makes sure that stop()
    // meets a send under way and not a task still in the queue.
    ASSERT_TRUE(test::wait_readable(silent, 5s)) << "the event never reached the collector";
    EXPECT_EQ(hanging.wait_for(0ms), std::future_status::timeout);

    workers.stop(0ms);
    // A wait of zero only polls, so the outcome must already be set when stop() returns.
    ASSERT_EQ(hanging.wait_for(0ms), std::future_status::ready) << "stop() joined the sender";
    EXPECT_EQ(hanging.get(), AnalyticsOutcome::failed);
    EXPECT_THAT(log.lines(), ElementsAre("Analytics Error: request cancelled"));

    // With the pool stopped an event is refused at once, with one line and no request.
    const auto refused = analytics.log_event("app_open", {{"component", "server"}});
    EXPECT_EQ(refused.wait_for(0ms), std::future_status::ready);
    EXPECT_EQ(refused.get(), AnalyticsOutcome::not_sent);
    EXPECT_THAT(log.lines().back(), HasSubstr("The event app_open was not sent"));
    EXPECT_EQ(analytics.pending_events(), 0);
}

}  // namespace
}  // namespace panelora::core
