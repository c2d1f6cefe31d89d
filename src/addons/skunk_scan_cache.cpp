/*
 * Keeps the last scan with its folder and time and repeats it until it is too old, another folder
 * is asked for or it is invalidated.
 */
#include "addons/skunk_scan_cache.hpp"

#include <utility>

namespace panelora::addons {

namespace fs = std::filesystem;

SkunkScanCache::SkunkScanCache(Scan scan, std::chrono::seconds max_age,
                               std::function<Clock::time_point()> now)
    : _scan(std::move(scan)), _max_age(max_age), _now(std::move(now)) {}

SkunkItems SkunkScanCache::fetch(const fs::path& xp_path) {
    // Held during the scan as well, so a second caller waits and can then share the result.
    const std::lock_guard lock(_lock);
    const auto now = _now();
    if (_cache && _folder == xp_path && now - _taken < _max_age) {
        return *_cache;
    }
    _cache = _scan(xp_path);
    _folder = xp_path;
    // The time from before the scan, so its duration counts towards the age.
    _taken = now;
    return *_cache;
}

void SkunkScanCache::invalidate() {
    const std::lock_guard lock(_lock);
    _cache.reset();
}

}  // namespace panelora::addons
