#pragma once

#include <nlohmann/json.hpp>

namespace panelora {

// The project's JSON value: objects keep their members in insertion order, which is the order
// clients and stored files see them in.
using Json = nlohmann::ordered_json;

}  // namespace panelora
