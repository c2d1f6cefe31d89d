#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/settings_store.hpp"

namespace panelora::core::platform {

// The few places where the server asks the operating system something that only one platform
// answers in its own way. Linux and macOS implementations live in platform.cpp; the Windows
// ones (registry, window classes) plug in here.

// The settings store of this platform: "settings.json" in the application data folder, or the
// current user's registry key on Windows.
std::unique_ptr<SettingsStore> open_settings_store();

// Whether a top-level window of this class exists; nullopt when the platform has no such
// look-up or the look-up itself failed, so the caller falls back to walking the processes.
std::optional<bool> top_level_window_exists(std::string_view window_class);

}  // namespace panelora::core::platform
