/*
 * Checks the scan cache with a scanner that counts its runs and a clock moved by hand, so nothing
 * waits for real time.
 */
#include "addons/skunk_scan_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace panelora::addons {
namespace {

namespace fs = std::filesystem;

TEST(SkunkScanCache, TheScanCacheServesFifteenSecondsAndScansOnce) {
    using Clock = SkunkScanCache::Clock;
    // The cache reads this variable through its clock callback, so adding to it ages the stored
    // scan.
    Clock::time_point now{};
    std::atomic<int> scans{0};
    SkunkScanCache cache(
        [&](const fs::path& folder) {
            ++scans;
            SkunkItems items;
            SkunkItem found;
            found.name = folder.string();
            items.plugins.push_back(std::move(found));
            return items;
        },
        std::chrono::seconds(15), [&] { return now; });

    EXPECT_EQ(cache.fetch("/first").plugins.at(0).name, "/first");
    now += std::chrono::seconds(14);
    EXPECT_EQ(cache.fetch("/first").plugins.at(0).name, "/first");
    EXPECT_EQ(scans.load(), 1);
    // 14 + 1 = 15 seconds: a scan exactly as old as the limit is no longer served, so the count
    // goes from 1 to 2.
    now += std::chrono::seconds(1);
    EXPECT_EQ(cache.fetch("/first").plugins.at(0).name, "/first");
    EXPECT_EQ(scans.load(), 2);

    // Another folder, or files changed since the scan: scanned again however young the scan is.
    EXPECT_EQ(cache.fetch("/second").plugins.at(0).name, "/second");
    EXPECT_EQ(scans.load(), 3);
    cache.invalidate();
    EXPECT_EQ(cache.fetch("/second").plugins.at(0).name, "/second");
    EXPECT_EQ(scans.load(), 4);
}

}  // namespace
}  // namespace panelora::addons
