#include "core/platform/win_registry.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

#include "core/formats/wire_json.hpp"

namespace panelora::core::win {

std::wstring widen(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    }
    return wide;
}

std::string narrow(std::wstring_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
    }
    return utf8;
}

void RegistryKey::reset() {
    if (_key != nullptr) {
        ::RegCloseKey(_key);
        _key = nullptr;
    }
}

std::optional<RegistryKey> RegistryKey::open(HKEY root, std::string_view path, REGSAM view) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, widen(path).c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return RegistryKey(key);
}

std::optional<RegistryKey> RegistryKey::create(HKEY root, std::string_view path) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(root, widen(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return RegistryKey(key);
}

std::optional<Json> RegistryKey::value(std::string_view name) const {
    const std::wstring wide_name = widen(name);
    DWORD kind = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(_key, wide_name.c_str(), nullptr, &kind, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    // One spare character: a stored text need not end in a NUL.
    std::vector<BYTE> data(size + sizeof(wchar_t), 0);
    if (::RegQueryValueExW(_key, wide_name.c_str(), nullptr, &kind, data.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    switch (kind) {
        case REG_DWORD: {
            if (size < sizeof(DWORD)) {
                return std::nullopt;
            }
            DWORD number = 0;
            std::memcpy(&number, data.data(), sizeof number);
            return Json(static_cast<std::int64_t>(number));
        }
        case REG_QWORD: {
            if (size < sizeof(std::int64_t)) {
                return std::nullopt;
            }
            std::int64_t number = 0;
            std::memcpy(&number, data.data(), sizeof number);
            return Json(number);
        }
        case REG_SZ:
        case REG_EXPAND_SZ: {
            std::wstring wide(size / sizeof(wchar_t), L'\0');
            std::memcpy(wide.data(), data.data(), wide.size() * sizeof(wchar_t));
            if (const auto end = wide.find(L'\0'); end != std::wstring::npos) {
                wide.resize(end);
            }
            return Json(narrow(wide));
        }
        default:
            return std::nullopt;
    }
}

std::optional<std::string> RegistryKey::text(std::string_view name) const {
    auto stored = value(name);
    if (!stored || !stored->is_string()) {
        return std::nullopt;
    }
    return stored->get<std::string>();
}

bool RegistryKey::set_dword(std::string_view name, DWORD value) {
    return ::RegSetValueExW(_key, widen(name).c_str(), 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
}

bool RegistryKey::set_text(std::string_view name, std::string_view value) {
    const std::wstring wide = widen(value);
    const auto bytes = (wide.size() + 1) * sizeof(wchar_t);
    if (bytes > std::numeric_limits<DWORD>::max()) {
        return false;
    }
    return ::RegSetValueExW(_key, widen(name).c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(wide.c_str()),
                            static_cast<DWORD>(bytes)) == ERROR_SUCCESS;
}

bool RegistryKey::remove(std::string_view name) {
    const LSTATUS status = ::RegDeleteValueW(_key, widen(name).c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

std::vector<std::string> RegistryKey::value_names() const {
    std::vector<std::string> names;
    DWORD longest = 0;
    if (::RegQueryInfoKeyW(_key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           &longest, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return names;
    }
    std::wstring name(longest + 1, L'\0');
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        const LSTATUS status =
            ::RegEnumValueW(_key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) {
            break;  // ERROR_NO_MORE_ITEMS, or a key changed under the walk
        }
        names.push_back(narrow(std::wstring_view(name.data(), length)));
    }
    return names;
}

RegistrySettingsStore::RegistrySettingsStore(std::string key_path)
    : _key_path(std::move(key_path)) {}

Json RegistrySettingsStore::get_reg_value(const std::string& name,
                                          const Json& default_value) const {
    const auto key = RegistryKey::open(HKEY_CURRENT_USER, _key_path);
    if (!key) {
        return default_value;
    }
    return key->value(name).value_or(default_value);
}

bool RegistrySettingsStore::set_reg_value(const std::string& name, const Json& value) {
    auto key = RegistryKey::create(HKEY_CURRENT_USER, _key_path);
    if (!key) {
        return false;
    }
    if (value.is_boolean()) {
        return key->set_dword(name, value.get<bool>() ? 1 : 0);
    }
    if (value.is_number_integer()) {
        // A number a DWORD cannot hold is kept whole as text rather than cut.
        const bool fits = value.is_number_unsigned()
                              ? value.get<std::uint64_t>() <= std::numeric_limits<DWORD>::max()
                              : value.get<std::int64_t>() >= 0 &&
                                    value.get<std::int64_t>() <= std::numeric_limits<DWORD>::max();
        if (fits) {
            return key->set_dword(name, static_cast<DWORD>(value.get<std::int64_t>()));
        }
    }
    return key->set_text(
        name, value.is_string() ? value.get_ref<const std::string&>() : to_wire_json(value));
}

}  // namespace panelora::core::win
