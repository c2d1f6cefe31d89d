#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace panelora::core {

// A value that one thread replaces whole while others read it: a reader gets either the old or
// the new value, never a mix. Readers that need several members take one `load()` and keep it.
//
// A plain mutex guards the pointer rather than std::atomic<std::shared_ptr>: libstdc++ 12 builds
// that on a spin lock too, but releases it after a load with a relaxed store, so ThreadSanitizer
// reports every load as racing with the next store. The lock is held only to copy or swap the
// pointer; an old value is destroyed after it is released.
template <typename T>
class SharedRecord {
  public:
    explicit SharedRecord(T initial = T{})
        : _value(std::make_shared<const T>(std::move(initial))) {}

    std::shared_ptr<const T> load() const {
        std::lock_guard lock(_mutex);
        return _value;
    }

    T get() const { return *load(); }

    void store(T value) {
        auto replacement = std::make_shared<const T>(std::move(value));
        std::lock_guard lock(_mutex);
        _value.swap(replacement);
    }

  private:
    mutable std::mutex _mutex;
    std::shared_ptr<const T> _value;
};

}  // namespace panelora::core
