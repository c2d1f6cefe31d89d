#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace panelora::addons {

// An updater configuration: lower-case keys to values, in the order the keys first appeared.
using SkunkConfig = nlohmann::ordered_map<std::string, std::string>;

inline constexpr std::string_view STABLE_CFG = "skunkcrafts_updater.cfg";
inline constexpr std::string_view BETA_CFG = "skunkcrafts_updater_beta.cfg";
inline constexpr std::string_view SIZES_LIST = "skunkcrafts_updater_sizeslist.txt";
inline constexpr std::string_view ONCE_LIST = "skunkcrafts_updater_oncelist.txt";

// "key|value" lines: a line is used when, trimmed, it holds "|" and does not begin with "#"; it is
// split at the first "|", the key trimmed and lower-cased, the value trimmed; a later key wins.
SkunkConfig parse_cfg_text(std::string_view text);

// The value of `key`, when present.
std::optional<std::string> cfg_value(const SkunkConfig& config, const std::string& key);

// A configuration file, read as UTF-8, else UTF-16, else Latin-1 (the first reading that yields
// a key); an empty table when none does or the file cannot be read; absent when there is no file.
std::optional<SkunkConfig> parse_cfg(const std::filesystem::path& path);

// Sets the "disabled|" line of a configuration file (replacing every such line, or adding one on
// a line of its own), leaving every other byte as it was and the file in its own encoding
// (UTF-8 or Latin-1 bytes, or UTF-16 of either byte order). The file is replaced atomically.
// False, with a log line, on failure.
bool set_cfg_disabled(const std::filesystem::path& path, bool disabled);

}  // namespace panelora::addons
