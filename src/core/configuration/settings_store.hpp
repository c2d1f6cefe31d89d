#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/formats/json.hpp"

namespace panelora::core {

// The user's persistent settings: small named values, integers (true/false as 0 and 1) or texts.
// Reads return the caller's default when the store, the name or the value is missing or
// unreadable; writes fail without a message, leaving what was stored before as it was, and
// only say whether they succeeded. Both may be called from any thread.
class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    virtual Json get_reg_value(const std::string& name, const Json& default_value = 0) const = 0;
    // True once the value is stored.
    virtual bool set_reg_value(const std::string& name, const Json& value) = 0;
};

// The store of Linux and macOS: one JSON object in "settings.json", indented by 4 blanks, read
// whole before every read and rewritten whole on every change. A rewrite goes to a temporary
// file first and is renamed over the old one, so a crash never leaves half a file behind.
class JsonFileSettingsStore final : public SettingsStore {
  public:
    explicit JsonFileSettingsStore(std::filesystem::path file);

    Json get_reg_value(const std::string& name, const Json& default_value = 0) const override;
    bool set_reg_value(const std::string& name, const Json& value) override;

    // The whole settings object, or an empty one when the file is missing or unreadable.
    Json _load_settings_json() const;
    // False when the file could not be replaced; the old one is then untouched.
    bool _save_settings_json(const Json& data) const;

    const std::filesystem::path& file() const { return _file; }

  private:
    std::filesystem::path _file;
};

// A switch kept as 0/1 (or true/false): on for any number but 0 and for true; `fallback` when
// it is missing or neither a number nor a boolean.
bool setting_on(const SettingsStore& settings, const std::string& name, int fallback);

// The WebSocket port from the "WSPort" setting: 8080 when it is missing, not a number or not a
// valid port.
std::uint16_t _get_ws_port(const SettingsStore& settings);

}  // namespace panelora::core
