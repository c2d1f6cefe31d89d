#include "core/integration/steam_library.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/formats/text.hpp"

namespace panelora::core {

namespace {

// A token of the KeyValues text: a (quoted or bare) string, or a brace.
struct Token {
    enum class Kind { text, open, close } kind = Kind::text;
    std::string text;
};

class Tokens {
  public:
    explicit Tokens(std::string_view input) : _input(input) {}

    std::optional<Token> next() {
        skip_blanks_and_comments();
        if (_at >= _input.size()) {
            return std::nullopt;
        }
        const char c = _input[_at];
        if (c == '{' || c == '}') {
            ++_at;
            return Token{c == '{' ? Token::Kind::open : Token::Kind::close, {}};
        }
        if (c == '"') {
            return quoted();
        }
        std::string bare;
        while (_at < _input.size() && !is_blank(_input[_at]) && _input[_at] != '{' &&
               _input[_at] != '}' && _input[_at] != '"') {
            bare += _input[_at++];
        }
        return Token{Token::Kind::text, std::move(bare)};
    }

  private:
    static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void skip_blanks_and_comments() {
        while (_at < _input.size()) {
            if (is_blank(_input[_at])) {
                ++_at;
            } else if (_input.substr(_at, 2) == "//") {
                const auto end = _input.find('\n', _at);
                _at = end == std::string_view::npos ? _input.size() : end + 1;
            } else {
                return;
            }
        }
    }

    std::optional<Token> quoted() {
        ++_at;  // the opening quote
        std::string text;
        while (_at < _input.size()) {
            const char c = _input[_at++];
            if (c == '"') {
                return Token{Token::Kind::text, std::move(text)};
            }
            if (c == '\\' && _at < _input.size()) {
                const char escaped = _input[_at++];
                text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
            } else {
                text += c;
            }
        }
        return std::nullopt;  // unterminated: the file ends here
    }

    std::string_view _input;
    std::size_t _at = 0;
};

}  // namespace

std::vector<std::filesystem::path> parse_steam_library_folders(std::string_view vdf) {
    std::vector<std::filesystem::path> folders;
    Tokens tokens(vdf);
    // The root key and its opening brace.
    const auto root = tokens.next();
    const auto open = tokens.next();
    if (!root || root->kind != Token::Kind::text || !open || open->kind != Token::Kind::open) {
        return folders;
    }
    // Members of the root: a numbered library is a path (older form) or a block with "path".
    while (const auto key = tokens.next()) {
        if (key->kind != Token::Kind::text) {
            break;  // the root's closing brace, or damage
        }
        const auto value = tokens.next();
        if (!value || value->kind == Token::Kind::close) {
            break;
        }
        const bool library = all_digits(key->text);
        if (value->kind == Token::Kind::text) {
            if (library && !value->text.empty()) {
                folders.emplace_back(value->text);
            }
            continue;
        }
        // A block: its "path" member counts; nested blocks ("apps") are skipped whole.
        int depth = 1;
        std::optional<std::string> pending_key;
        while (depth > 0) {
            const auto inner = tokens.next();
            if (!inner) {
                return folders;
            }
            if (inner->kind == Token::Kind::open) {
                ++depth;
                pending_key.reset();
            } else if (inner->kind == Token::Kind::close) {
                --depth;
                pending_key.reset();
            } else if (!pending_key) {
                pending_key = inner->text;
            } else {
                if (depth == 1 && library && to_lower(*pending_key) == "path" &&
                    !inner->text.empty()) {
                    folders.emplace_back(inner->text);
                }
                pending_key.reset();
            }
        }
    }
    return folders;
}

std::vector<std::filesystem::path> steam_libraries(const std::filesystem::path& steam_root) {
    std::vector<std::filesystem::path> libraries;
    if (steam_root.empty()) {
        return libraries;
    }
    libraries.push_back(steam_root);
    std::ifstream in(steam_root / "steamapps" / "libraryfolders.vdf", std::ios::binary);
    if (!in) {
        return libraries;
    }
    std::ostringstream text;
    text << in.rdbuf();
    for (auto& folder : parse_steam_library_folders(text.str())) {
        const auto same = [&](const std::filesystem::path& known) {
            return to_lower(known.lexically_normal().generic_string()) ==
                   to_lower(folder.lexically_normal().generic_string());
        };
        if (std::none_of(libraries.begin(), libraries.end(), same)) {
            libraries.push_back(std::move(folder));
        }
    }
    return libraries;
}

}  // namespace panelora::core
