#include "core/configuration/settings_writer.hpp"

#include <algorithm>

namespace panelora::core {

SettingsWriter::SettingsWriter(core::SettingsStore& store, core::WorkerPool& workers)
    : _store(store), _tasks(workers) {}

SettingsWriter::~SettingsWriter() {
    _tasks.close();
    _write_pending();
}

void SettingsWriter::set(const std::string& name, Json value) {
    {
        const std::lock_guard lock(_mutex);
        const auto known = std::find_if(_pending.begin(), _pending.end(),
                                        [&name](const auto& entry) { return entry.first == name; });
        if (known != _pending.end()) {
            known->second = std::move(value);
        } else {
            _pending.emplace_back(name, std::move(value));
        }
        if (_scheduled) {
            return;
        }
        _scheduled = true;
    }
    const bool posted = _tasks.post([this] { _write_pending(); },
                                    [this]() noexcept {
                                        const std::lock_guard lock(_mutex);
                                        _scheduled = false;
                                    });
    if (!posted) {
        // The pool is ending: the values are written by flush() or the destructor.
        const std::lock_guard lock(_mutex);
        _scheduled = false;
    }
}

void SettingsWriter::flush() {
    _write_pending();
}

void SettingsWriter::_write_pending() {
    const std::lock_guard writing(_write_mutex);
    while (true) {
        std::vector<std::pair<std::string, Json>> batch;
        {
            const std::lock_guard lock(_mutex);
            batch.swap(_pending);
            if (batch.empty()) {
                _scheduled = false;
                return;
            }
        }
        for (const auto& [name, value] : batch) {
            _store.set_reg_value(name, value);
        }
    }
}

}  // namespace panelora::core
