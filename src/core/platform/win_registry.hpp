#pragma once

// Windows only: the registry as the settings store, the autostart value and the installation
// places read it. Included by the platform layer's Windows sources and their tests alone.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/configuration/settings_store.hpp"
#include "core/formats/json.hpp"

namespace panelora::core::win {

// UTF-8 <-> UTF-16 for the wide Win32 calls; invalid input gives what the system makes of it.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// One open registry key, closed when it goes.
class RegistryKey {
  public:
    RegistryKey() = default;
    ~RegistryKey() { reset(); }
    RegistryKey(RegistryKey&& other) noexcept : _key(std::exchange(other._key, nullptr)) {}
    RegistryKey& operator=(RegistryKey&& other) noexcept {
        if (this != &other) {
            reset();
            _key = std::exchange(other._key, nullptr);
        }
        return *this;
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens an existing key for reading; `view` adds KEY_WOW64_32KEY or KEY_WOW64_64KEY.
    static std::optional<RegistryKey> open(HKEY root, std::string_view path, REGSAM view = 0);
    // Opens the key for writing, creating it (and missing parents) when needed.
    static std::optional<RegistryKey> create(HKEY root, std::string_view path);

    // A value in the kind it was stored with: REG_DWORD and REG_QWORD as integers, REG_SZ and
    // REG_EXPAND_SZ as texts; nothing for a missing value or any other kind.
    std::optional<Json> value(std::string_view name) const;
    std::optional<std::string> text(std::string_view name) const;
    bool set_dword(std::string_view name, DWORD value);
    bool set_text(std::string_view name, std::string_view value);
    // True when the value is gone afterwards, also when it was never there.
    bool remove(std::string_view name);
    // The names of the key's values, in the registry's enumeration order.
    std::vector<std::string> value_names() const;

  private:
    explicit RegistryKey(HKEY key) : _key(key) {}
    void reset();

    HKEY _key = nullptr;
};

// The settings store of Windows: values under HKEY_CURRENT_USER\`key_path`. Integers and
// true/false (as 0 and 1) are stored as REG_DWORD, everything else as REG_SZ; a read gives the
// value in the kind it was stored with. Every read and write opens and closes the key.
class RegistrySettingsStore final : public SettingsStore {
  public:
    explicit RegistrySettingsStore(std::string key_path);

    Json get_reg_value(const std::string& name, const Json& default_value = 0) const override;
    bool set_reg_value(const std::string& name, const Json& value) override;

  private:
    std::string _key_path;
};

}  // namespace panelora::core::win
