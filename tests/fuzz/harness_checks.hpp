#pragma once

#include <filesystem>
#include <string_view>

#include "core/formats/json.hpp"
#include "fuzz/harnesses.hpp"

// What the harnesses share: the input as text, and the invariant checks that abort.
namespace panelora::fuzz {

inline std::string_view as_text(Input input) {
    return {reinterpret_cast<const char*>(input.data()), input.size()};
}

// Aborts with `what` on standard error unless `condition` holds.
void require(bool condition, std::string_view what);

// A message for clients must be readable JSON once written (no NaN, no broken UTF-8).
void require_wire_json(const Json& message);

// `path` is relative, has no "", "." or ".." part and does not begin with a drive (what joins
// safely onto a folder, here and on Windows).
void require_contained(const std::filesystem::path& path);

// Nothing but `allowed` (and what lies beneath it) exists in `folder`.
void require_only_beneath(const std::filesystem::path& folder,
                          const std::filesystem::path& allowed);

}  // namespace panelora::fuzz
