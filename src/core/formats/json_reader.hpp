#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/formats/json.hpp"

namespace panelora::core {

// The one reader of JSON text the server did not write itself: client messages, stored layouts,
// the plugin's datagrams and stream lines, remote documents, archive members, local files.
//
// Its limits keep every later step cheap and safe. Nesting: the values are copied, compared and
// written by code that descends one level per call, so a text of 50 KB of "[" would overflow the
// thread's stack; the deepest document of the system (a layout inside a message: message, data,
// windows, window) nests four levels, so 64 leaves any client-owned document plenty of room.
// Size: the largest message a client may send; every document of the system is far smaller.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;
inline constexpr std::size_t MAX_JSON_BYTES = 16 * 1024 * 1024;

struct JsonLimits {
    // Containers inside containers: a bare value is depth 0, [] and {} are 1, [[]] is 2.
    std::size_t max_depth = MAX_JSON_DEPTH;
    std::size_t max_bytes = MAX_JSON_BYTES;
};

// Why a text was refused: the JSON library's parse error for a text that is no JSON, or which
// limit it is over.
class JsonReadError : public std::runtime_error {
  public:
    // A text that is JSON but over a limit stays so however often it is read again; a reader
    // that meets it every time (a stored row) says so once.
    JsonReadError(const std::string& what, bool over_limits)
        : std::runtime_error(what), _over_limits(over_limits) {}
    bool over_limits() const { return _over_limits; }

  private:
    bool _over_limits;
};

// Reads one JSON value, in time linear in the text's size however many members its objects have
// (objects keep their members in the order of the text; a repeated name keeps its first place and
// takes its last value). Throws JsonReadError.
Json read_json(std::string_view text, const JsonLimits& limits = {});

// The same without throwing: nullopt, and the reason in `error` when one is given.
std::optional<Json> try_read_json(std::string_view text, std::string* error = nullptr,
                                  const JsonLimits& limits = {});

// Throws what read_json would, without building the value.
void check_json(std::string_view text, const JsonLimits& limits = {});
// Whether read_json would take the text, without building the value; the reason in `error`.
bool accepts_json(std::string_view text, const JsonLimits& limits = {},
                  std::string* error = nullptr);

// How deeply a value nests, by the rule of JsonLimits::max_depth (without descending by call).
std::size_t json_depth(const Json& value);

}  // namespace panelora::core
