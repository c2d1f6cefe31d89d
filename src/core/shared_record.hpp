#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace panelora::core {

// A value that one thread replaces whole while others read it: a reader gets either the old or
// the new value, never a mix. Readers that need several members take one `load()` and keep it.
template <typename T>
class SharedRecord {
public:
    explicit SharedRecord(T initial = T{}) : _value(std::make_shared<const T>(std::move(initial))) {}

    std::shared_ptr<const T> load() const { return _value.load(); }
    T get() const { return *_value.load(); }
    void store(T value) { _value.store(std::make_shared<const T>(std::move(value))); }

private:
    std::atomic<std::shared_ptr<const T>> _value;
};

}  // namespace panelora::core
