/*
 * Tests three limits on what clients may take from the server: connections per address, bytes held
 * by unfinished messages, and time spent on commands. The connection counter hands out Hold
 * objects whose lifetime is the count, and the byte budget calls back the holder that has to give
 * up. The command budget is handed the time with each call, so its arithmetic is checked without
 * sleeping.
 */
#include "service/server/connection_limits.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "service/server/command_budget.hpp"
#include "support/log_capture.hpp"

namespace panelora::service {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

boost::asio::ip::address address(const char* text) {
    return boost::asio::ip::make_address(text);
}

TEST(ConnectionsPerAddressTest, EachAddressHoldsAtMostItsShareAndLoopbackIsFree) {
    test::CapturedLog log;
    ConnectionsPerAddress counter(2);
    // A Hold counts as one connection for as long as it lives, so erasing from this vector is how
    // the test ends connections. Declared after counter, it is destroyed before it.
    std::vector<ConnectionsPerAddress::Hold> holds;
    holds.push_back(*counter.admit(address("192.168.1.30")));
    holds.push_back(*counter.admit(address("192.168.1.30")));
    EXPECT_FALSE(counter.admit(address("192.168.1.30")));
    EXPECT_FALSE(counter.admit(address("192.168.1.30")));
    EXPECT_THAT(log.lines(), ElementsAre("[Server] 192.168.1.30 holds 2 connections, the most "
                                         "one address may; refusing more from it"))
        << "one line each time the address reaches the limit";
    EXPECT_TRUE(counter.admit(address("192.168.1.31"))) << "other addresses are served meanwhile";
    for (const char* local : {"127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"}) {
        for (int i = 0; i < 10; ++i) {
            holds.push_back(*counter.admit(address(local)));
        }
        // Ten holds are alive and the count is still zero: loopback is admitted without being
        // counted, the IPv4-mapped form included.
        EXPECT_EQ(counter.held_by(address(local)), 0u) << local;
    }

    holds.erase(holds.begin());  // one of the address's connections ends
    EXPECT_EQ(counter.held_by(address("192.168.1.30")), 1u);
    holds.push_back(*counter.admit(address("192.168.1.30")));
    holds.clear();
    EXPECT_EQ(counter.held_by(address("192.168.1.30")), 0u);
    holds.push_back(*counter.admit(address("192.168.1.30")));
    holds.push_back(*counter.admit(address("192.168.1.30")));
    EXPECT_FALSE(counter.admit(address("192.168.1.30")));
    // One line is from the start and one from after holds.clear(). Falling from two to one and
    // back in between added none.
    EXPECT_EQ(log.lines().size(), 2u) << "reached again after it had let go of everything";
}

TEST(PartialMessageBudgetTest, OverTheBudgetTheLargestHolderGivesUp) {
    test::CapturedLog log;
    PartialMessageBudget budget(100);
    std::vector<int> given_up;
    // The addresses of these three serve as the holders' keys; the values mean nothing to the
    // test.
    const int a = 0, b = 0, c = 0;
    const auto tell = [&](int who) { return [&given_up, who] { given_up.push_back(who); }; };
    budget.hold(&a, 40, tell(1));
    budget.hold(&b, 30, tell(2));
    // A second hold under the same key replaces the earlier amount: 60 + 30 makes 90, where adding
    // would give 130.
    budget.hold(&a, 60, tell(1));  // a's message grew
    EXPECT_EQ(budget.total(), 90u);
    EXPECT_THAT(given_up, IsEmpty());

    budget.hold(&c, 20, tell(3));  // 110: the largest, a, gives up, however small the newcomer
    EXPECT_THAT(given_up, ElementsAre(1));
    // b's 30 and c's 20 remain, as the holder told to give up leaves the total at once.
    EXPECT_EQ(budget.total(), 50u);
    EXPECT_TRUE(
        log.contains("[Server] Messages still being received hold more than 100 bytes; "
                     "closing the client that holds the most (60 bytes)"));

    budget.release(&b);  // b's message is complete
    budget.release(&a);  // forgotten already: nothing changes
    EXPECT_EQ(budget.total(), 20u);
    budget.hold(&c, 150, tell(3));  // one message alone over the budget
    EXPECT_THAT(given_up, ElementsAre(1, 3));
    EXPECT_EQ(budget.total(), 0u);
}

TEST(CommandBudgetTest, ACommandWaitsOnlyOnceTheBudgetIsSpent) {
    using Clock = CommandBudget::Clock;
    const Clock::time_point start{};
    CommandBudget budget({.per_second = 250ms, .burst = 1s, .min_cost = 1ms}, start);
    EXPECT_EQ(budget.wait_before_next(start), 0ns);

    // A burst of cheap commands: each counts its minimum.
    for (int i = 0; i < 1000; ++i) {
        // 10 us is raised to the 1 ms minimum, so a thousand of these cost 1000 ms, the whole
        // burst.
        budget.charge(10us, start);
    }
    EXPECT_EQ(budget.wait_before_next(start), 0ns) << "exactly spent";
    budget.charge(0ns, start);
    EXPECT_EQ(budget.wait_before_next(start), 4ms) << "1 ms over, refilled at a quarter";
    EXPECT_EQ(budget.wait_before_next(start + 4ms), 0ns);

    // One heavy command (a huge message) costs what it took.
    budget.charge(1500ms, start + 4ms);
    // The balance was back at zero, so all 1500 ms are debt, and at 250 ms a second that takes 6
    // s.
    EXPECT_EQ(budget.wait_before_next(start + 4ms), 6s);
    EXPECT_EQ(budget.wait_before_next(start + 4ms + 5s), 1s);

    // A long idle time refills no more than the burst.
    budget.charge(0ns, start + 1h);
    // With the charge above these make 1000 ms, the full burst. Uncapped, an hour would earn 900 s
    // and the further charge below would cause no wait.
    for (int i = 0; i < 999; ++i) {
        budget.charge(0ns, start + 1h);
    }
    EXPECT_EQ(budget.wait_before_next(start + 1h), 0ns);
    budget.charge(0ns, start + 1h);
    EXPECT_GT(budget.wait_before_next(start + 1h), 0ns);
}

}  // namespace
}  // namespace panelora::service
