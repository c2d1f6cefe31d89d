#include "core/runtime/deferred_startup.hpp"

#include <exception>

#include "core/runtime/logger.hpp"

namespace panelora::core {

namespace {

// Runs one step; whatever escapes it becomes one line after `prefix`.
template <typename Step>
void guarded(const char* prefix, Step&& step) {
    try {
        step();
    } catch (const std::exception& error) {
        log(prefix, error.what());
    } catch (...) {
        log(prefix, "unknown failure");
    }
}

}  // namespace

void run_deferred_startup(const DeferredStartupSteps& steps) {
    guarded("Analytics Warning: ", [&] { steps.report_app_open(); });
    guarded("Migration Warning: ", [&] {
        if (const auto plugin_dir = steps.find_plugin_dir()) {
            steps.run_migration(*plugin_dir);
        }
    });
}

}  // namespace panelora::core
