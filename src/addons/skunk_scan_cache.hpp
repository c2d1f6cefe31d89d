#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "addons/skunkcrafts.hpp"

namespace panelora::addons {

// The Skunkcrafts scan shared by the panel's list and the auto-update: a result younger than
// `max_age` is handed out again (whatever folder it was taken for), so that two requests close
// together walk the aircraft and scenery trees only once.
//
// Threads: any; one scan at a time, under the lock.
class SkunkScanCache {
  public:
    using Clock = std::chrono::steady_clock;
    using Scan = std::function<SkunkItems(const std::filesystem::path&)>;

    explicit SkunkScanCache(Scan scan, std::chrono::seconds max_age = std::chrono::seconds(15),
                            std::function<Clock::time_point()> now = Clock::now);
    // A scan younger than the limit is handed out again, unless it was taken of another folder.
    SkunkItems fetch(const std::filesystem::path& xp_path);
    // The next fetch scans: the add-ons' files were just changed.
    void invalidate();

  private:
    Scan _scan;
    std::chrono::seconds _max_age;
    std::function<Clock::time_point()> _now;
    std::mutex _lock;
    std::optional<SkunkItems> _cache;
    std::filesystem::path _folder;
    Clock::time_point _taken{};
};

}  // namespace panelora::addons
