#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/configuration/settings_store.hpp"
#include "core/formats/json.hpp"
#include "core/runtime/worker_pool.hpp"

namespace panelora::core {

// Stores the window's settings on the worker pool, so that the UI thread never waits on the
// disk, and in the order they were given: one task at a time writes what is pending, and a newer
// value of a name replaces an older one still waiting.
//
// Threads: set() and flush() from any thread; the destructor from the owner. `_mutex` guards the
// pending values and whether a task is on its way; `_write_mutex` lets one writer at a time
// through, so that values reach the store in the order they were taken.
class SettingsWriter {
  public:
    SettingsWriter(core::SettingsStore& store, core::WorkerPool& workers);
    // Ends the task and writes what is still pending on the calling thread.
    ~SettingsWriter();
    SettingsWriter(const SettingsWriter&) = delete;
    SettingsWriter& operator=(const SettingsWriter&) = delete;

    void set(const std::string& name, Json value);
    // Waits until everything given so far is stored.
    void flush();

  private:
    void _write_pending();

    core::SettingsStore& _store;
    std::mutex _mutex;
    std::vector<std::pair<std::string, Json>> _pending;
    bool _scheduled = false;
    std::mutex _write_mutex;  // one writer at a time: the task, or flush()
    core::TaskGroup _tasks;
};

}  // namespace panelora::core
