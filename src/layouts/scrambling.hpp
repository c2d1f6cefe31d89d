#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/formats/json.hpp"

namespace panelora::layouts {

// The scrambling shared with the companion plugin: the UTF-8 bytes of a text XOR-ed with a
// repeating 32-byte key, then Base64. It keeps layout documents and aircraft configuration files
// from being edited by hand; it is not encryption.
//
// The key comes from the installation's deployment file. Without a usable key (missing, or not
// 32 single-byte characters) the scrambler says so once in the log and every operation fails
// cleanly: nothing is scrambled with a wrong key, since the plugin could not read it back.
//
// Holds nothing but the key: any thread may use one instance.
class Scrambler {
  public:
    static constexpr std::size_t KEY_LENGTH = 32;

    explicit Scrambler(std::string xor_key);

    bool has_key() const { return _key.size() == KEY_LENGTH; }

    // The scrambled form of a text; an empty text gives an empty result. Nothing without a key.
    std::optional<std::string> encrypt_data(std::string_view plaintext) const;
    // The text back; an empty text for empty input and, after a log line, on any failure.
    std::string decrypt_data(std::string_view file_content) const;

  private:
    std::string _xor(std::string_view bytes) const;

    std::string _key;
};

// Reads a ".dat" file, unscrambles it and parses the JSON. Throws on any failure (missing file,
// bad content): the one reader here whose callers handle failures themselves.
Json load_encrypted_json(const Scrambler& scrambler, const std::filesystem::path& filepath);

// Writes `data` as indented JSON (4 blanks), scrambled, replacing the file atomically.
bool save_encrypted_json(const Scrambler& scrambler, const std::filesystem::path& filepath,
                         const Json& data);

// Converts one plain ".json" configuration file into a scrambled ".dat" file beside it and
// deletes the ".json" file only once the ".dat" file has been read back and found identical.
bool migrate_json_to_dat(const Scrambler& scrambler, const std::filesystem::path& json_path);

// Converts every ".json" file (any letter case) of the "Aircraft" folder in `plugin_dir`.
void run_migration(const Scrambler& scrambler, const std::filesystem::path& plugin_dir);

}  // namespace panelora::layouts
