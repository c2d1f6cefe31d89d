#pragma once

#include "core/json.hpp"

namespace panelora::service {

// A member of a client's command message; null when missing or JSON null (both mean "not given").
inline const Json* member(const Json& message, const char* name) {
    const auto found = message.find(name);
    return found == message.end() || found->is_null() ? nullptr : &*found;
}

}  // namespace panelora::service
