#include "core/configuration/settings_store.hpp"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/formats/json_reader.hpp"
#include "core/formats/rounding.hpp"
#include "core/formats/text.hpp"
#include "core/formats/wire_json.hpp"

namespace panelora::core {

namespace {

// Serialises read-modify-write cycles of this process; other processes only ever see a whole
// file thanks to the rename.
std::mutex& settings_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

JsonFileSettingsStore::JsonFileSettingsStore(std::filesystem::path file) : _file(std::move(file)) {}

Json JsonFileSettingsStore::_load_settings_json() const {
    std::ifstream in(_file, std::ios::binary);
    if (!in) {
        return Json::object();
    }
    std::ostringstream text;
    text << in.rdbuf();
    Json data = try_read_json(text.str()).value_or(Json());
    return data.is_object() ? data : Json::object();
}

bool JsonFileSettingsStore::_save_settings_json(const Json& data) const {
    std::error_code error;
    std::filesystem::create_directories(_file.parent_path(), error);
    std::filesystem::path temporary = _file;
#if defined(_WIN32)
    temporary += ".tmp" + std::to_string(::_getpid());
#else
    temporary += ".tmp" + std::to_string(::getpid());
#endif
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << to_indented_json(data, 4);
        out.close();
        if (!out) {
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::filesystem::rename(temporary, _file, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

Json JsonFileSettingsStore::get_reg_value(const std::string& name,
                                          const Json& default_value) const {
    const std::lock_guard lock(settings_file_mutex());
    const Json data = _load_settings_json();
    const auto found = data.find(name);
    return found == data.end() ? default_value : *found;
}

bool JsonFileSettingsStore::set_reg_value(const std::string& name, const Json& value) {
    const std::lock_guard lock(settings_file_mutex());
    Json data = _load_settings_json();
    // Flags travel as 0 and 1, as on the registry.
    data[name] = value.is_boolean() ? Json(value.get<bool>() ? 1 : 0) : value;
    return _save_settings_json(data);
}

bool setting_on(const SettingsStore& settings, const std::string& name, int fallback) {
    const Json value = settings.get_reg_value(name, fallback);
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    return value.is_number() ? value.get<double>() != 0 : fallback != 0;
}

std::uint16_t _get_ws_port(const SettingsStore& settings) {
    constexpr std::uint16_t DEFAULT_PORT = 8080;
    const Json value = settings.get_reg_value("WSPort", DEFAULT_PORT);
    long long port = 0;
    if (value.is_number_integer()) {
        port = value.get<long long>();
    } else if (value.is_number_float()) {
        port = truncated_whole(value.get<double>()).value_or(0);
    } else if (value.is_string()) {
        try {
            std::size_t used = 0;
            const std::string text(trim(value.get_ref<const std::string&>()));
            port = std::stoll(text, &used);
            if (used != text.size()) {
                return DEFAULT_PORT;
            }
        } catch (...) {
            return DEFAULT_PORT;
        }
    } else {
        return DEFAULT_PORT;
    }
    return port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port) : DEFAULT_PORT;
}

}  // namespace panelora::core
