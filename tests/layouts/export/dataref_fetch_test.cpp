#include "layouts/export/dataref_fetch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>

#include "support/fake_xplane.hpp"
#include "support/wait.hpp"

namespace panelora::layouts {
namespace {

// The zero padding makes the names sort in number order up to 999, so value_000 is the first key
// of the result.
std::vector<std::string> numbered_names(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "sim/test/value_%03d", i);
        names.emplace_back(name);
    }
    return names;
}

TEST(DatarefFetchTest, BatchesAreSubscribedAnsweredAndCancelled) {
    test::FakeXplane xplane;
    const std::vector<std::string> names = numbered_names(150);
    std::map<std::string, float> answers;
    // Halves are exact in float and double alike, so 148.5 can be compared without a tolerance.
    for (int i = 0; i < 150; i += 2) {  // every other name has a value
        answers[names[static_cast<std::size_t>(i)]] = static_cast<float>(i) + 0.5f;
    }
    xplane.answer_rref(answers);

    std::vector<std::pair<std::size_t, std::size_t>> batches;
    DatarefFetchOptions options;
    options.xplane_port = xplane.port();
    options.listen = std::chrono::milliseconds(600);
    options.silence = std::chrono::milliseconds(200);
    options.on_batch = [&](std::size_t position, std::size_t total) {
        batches.emplace_back(position, total);
    };
    const Json values = fetch_dataref_values(names, options);

    ASSERT_EQ(values.size(), 75u);
    EXPECT_EQ(values.begin().key(), "sim/test/value_000");
    EXPECT_EQ(values["sim/test/value_148"], 148.5);
    EXPECT_FALSE(values.contains("sim/test/value_001")) << "a name without a value is absent";
    // The callback comes before each batch with the number of names already done: 0, then 100. It
    // is not called again at 150.
    EXPECT_EQ(batches, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 150}, {100, 150}}));

    // 150 subscriptions and 150 cancels.
    ASSERT_TRUE(test::eventually([&] { return xplane.rref_requests().size() == 300; }));
    const auto requests = xplane.rref_requests();
    for (std::size_t i = 0; i < 100; ++i) {
        // A request holds the rate, an index and the name. Rate 5 subscribes, rate 0 cancels, and
        // the index is 10000 plus the name's position.
        EXPECT_EQ(requests[i],
                  (test::RrefRequest{5, static_cast<std::int32_t>(10000 + i), names[i]}));
    }
    EXPECT_EQ(requests[100], (test::RrefRequest{0, 10000, names[0]}))
        << "the first batch ends before the next";
    // Requests 0 to 99 subscribe the first batch and 100 to 199 cancel it, so the second batch
    // starts at 200 with index 10100.
    EXPECT_EQ(requests[200], (test::RrefRequest{5, 10100, names[100]}));
    EXPECT_TRUE(xplane.open_subscriptions().empty()) << "every subscription is cancelled";
    EXPECT_EQ(xplane.max_open_subscriptions(), 100u);
}

TEST(DatarefFetchTest, ASilentXplaneGivesNoValuesAndNoNamesSendNothing) {
    test::FakeXplane xplane;
    xplane.answer_rref({});
    DatarefFetchOptions options;
    options.xplane_port = xplane.port();
    options.silence = std::chrono::milliseconds(100);
    EXPECT_TRUE(fetch_dataref_values({}, options).empty());
    // Three names give three subscriptions and three cancels. The total of six shows that the call
    // without names sent nothing.
    EXPECT_TRUE(fetch_dataref_values(numbered_names(3), options).empty());
    ASSERT_TRUE(test::eventually([&] { return xplane.rref_requests().size() == 6; }));
    EXPECT_TRUE(xplane.open_subscriptions().empty());
}

TEST(DatarefFetchTest, AStopEndsASilentWaitAndStillCancelsTheBatch) {
    test::FakeXplane xplane;
    xplane.answer_rref({});
    std::atomic<bool> stop{false};
    DatarefFetchOptions options;
    options.xplane_port = xplane.port();
    // Both waits are far longer than the 20 seconds allowed below, so finishing in time can only
    // be due to the stop.
    options.listen = std::chrono::minutes(1);
    options.silence = std::chrono::minutes(1);
    options.stop = &stop;
    auto fetching = std::async(std::launch::async,
                               [&] { return fetch_dataref_values(numbered_names(250), options); });
    // The stop is held back until the whole first batch is out, so that exactly 100 cancels are
    // due.
    ASSERT_TRUE(test::eventually([&] { return xplane.rref_requests().size() == 100; }));
    stop = true;
    ASSERT_EQ(fetching.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the stop is seen while X-Plane says nothing";
    EXPECT_TRUE(fetching.get().empty());
    ASSERT_TRUE(test::eventually([&] { return xplane.rref_requests().size() == 200; }));
    EXPECT_TRUE(xplane.open_subscriptions().empty());
    EXPECT_EQ(xplane.rref_requests().size(), 200u) << "no further batch is sent";
}

}  // namespace
}  // namespace panelora::layouts
