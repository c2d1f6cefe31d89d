/*
 * Scrambles and unscrambles text with a repeating XOR key and Base64, and builds the JSON file
 * operations on top of that. Saving runs from JSON to text to scrambled bytes to an atomic
 * replace; loading goes the other way. Migration adds a read-back check before it deletes the
 * plain file. Apart from loading, the file operations log their failures and return normally, so
 * one bad file does not stop a folder run.
 */
#include "layouts/scrambling.hpp"

#include <stdexcept>
#include <system_error>

#include "core/formats/base64.hpp"
#include "core/formats/json_reader.hpp"
#include "core/formats/text.hpp"
#include "core/formats/utf8.hpp"
#include "core/formats/wire_json.hpp"
#include "core/platform/files.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::layouts {

namespace fs = std::filesystem;

namespace {

// Carriage returns with or without a following line feed become line feeds.
std::string normalise_line_ends(std::string_view text) {
    // Turns "a\r\nb\rc" into "a\nb\nc": a pair counts as one line end, because the line feed after
    // a carriage return is skipped.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Afterwards the key is either exactly 32 bytes or empty, so a key of the wrong length is not
// kept.
Scrambler::Scrambler(std::string xor_key) : _key(std::move(xor_key)) {
    if (!has_key()) {
        core::log(
            "[Security] XOR_KEY is ", _key.empty() ? "not set" : "not 32 characters long",
            " in the deployment file: scrambled layouts and configuration files are unavailable");
        _key.clear();
    }
}

// XOR undoes itself, so the same pass scrambles and unscrambles. The key starts over after 32
// bytes: byte 32 meets key byte 0 again. Callers must check has_key() first, since an empty key
// has nothing to index.
std::string Scrambler::_xor(std::string_view bytes) const {
    std::string out(bytes);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char>(out[i] ^ _key[i % KEY_LENGTH]);
    }
    return out;
}

std::optional<std::string> Scrambler::encrypt_data(std::string_view plaintext) const {
    if (!has_key()) {
        return std::nullopt;
    }
    return core::base64_encode(_xor(plaintext));
}

// Failure and empty input both give an empty text, and only failure leaves a log line. Callers
// that must tell them apart need to look at the input themselves.
std::string Scrambler::decrypt_data(std::string_view file_content) const {
    if (file_content.empty()) {
        return {};
    }
    const char* failure = nullptr;
    std::string text;
    if (!has_key()) {
        failure = "no scrambling key";
    } else if (const auto bytes = core::base64_decode(file_content); !bytes) {
        failure = "Incorrect padding or invalid Base64 data";
    } else {
        text = _xor(*bytes);
        // Base64 that decodes well may still come from another key, which often shows up here as
        // broken UTF-8.
        if (!core::is_valid_utf8(text)) {
            failure = "the unscrambled bytes are not UTF-8 text";
        }
    }
    if (failure != nullptr) {
        core::log("[Security] Decryption failed: ", failure);
        return {};
    }
    return text;
}

Json load_encrypted_json(const Scrambler& scrambler, const fs::path& filepath) {
    return core::read_json(scrambler.decrypt_data(core::read_file(filepath)));
}

bool save_encrypted_json(const Scrambler& scrambler, const fs::path& filepath, const Json& data) {
    try {
        const auto scrambled = scrambler.encrypt_data(core::to_indented_json(data, 4));
        if (!scrambled) {
            // Thrown so that a missing key takes the same logged path as a write error; the file
            // on disk has not been touched yet.
            throw std::runtime_error("no scrambling key");
        }
        core::replace_file(filepath, *scrambled);
        return true;
    } catch (const std::exception& error) {
        core::log("[Security] Save failed for ", filepath.string(), ": ", error.what());
        return false;
    }
}

// The order protects the configuration: validate, write the ".dat" file, read it back, and only
// then remove the original. A failure at any step leaves the ".json" file in place, so a later run
// can try again.
bool migrate_json_to_dat(const Scrambler& scrambler, const fs::path& json_path) {
    try {
        const std::string raw = core::read_file(json_path);
        if (!core::is_valid_utf8(raw)) {
            throw std::runtime_error("the file is not UTF-8 text");
        }
        const std::string text = normalise_line_ends(raw);
        // The plugin's reader does not skip a byte-order mark, so such a file stays as it is.
        if (text.starts_with("\xEF\xBB\xBF") || !core::accepts_json(text)) {
            core::log("[Security] Skipping invalid JSON: ", json_path.string());
            return false;
        }
        const auto scrambled = scrambler.encrypt_data(text);
        if (!scrambled) {
            throw std::runtime_error("no scrambling key");
        }
        fs::path dat_path = json_path;
        dat_path.replace_extension(".dat");
        core::replace_file(dat_path, *scrambled);
        // Compared with the normalised text, not the raw file, because that is what was scrambled.
        // A failed unscrambling returns an empty text and so counts as a mismatch.
        if (scrambler.decrypt_data(core::read_file(dat_path)) != text) {
            core::log("[Security] Verification failed for ", dat_path.string());
            return false;
        }
        fs::remove(json_path);
        core::log("[Security] Migrated ", json_path.filename().string(), " to .dat");
        return true;
    } catch (const std::exception& error) {
        core::log("[Security] Migration error for ", json_path.string(), ": ", error.what());
        return false;
    }
}

void run_migration(const Scrambler& scrambler, const fs::path& plugin_dir) {
    std::error_code error;
    const fs::path folder = plugin_dir / "Aircraft";
    // An empty path would otherwise look for "Aircraft" below the current working directory.
    if (plugin_dir.empty() || !fs::is_directory(folder, error)) {
        return;
    }
    int migrated = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The conversion stands last because it changes files: folders and other extensions are
        // ruled out before it runs. Subfolders are not searched, and a file that fails is not
        // counted while the loop goes on.
        if (!entry.is_directory(error) && core::to_lower(name).ends_with(".json") &&
            migrate_json_to_dat(scrambler, entry.path())) {
            ++migrated;
        }
    }
    if (migrated > 0) {
        core::log("[Security] Migrated ", migrated, " aircraft configuration files.");
    }
}

}  // namespace panelora::layouts
