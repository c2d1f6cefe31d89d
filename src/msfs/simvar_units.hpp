#pragma once

#include <string_view>

namespace panelora::msfs {

// How a simulation variable is asked for: its unit, or a text of 256 bytes.
struct SimvarKind {
    std::string_view units;
    bool text = false;
};

// The units the bridge's conversions expect ("pounds" for weights, "percent" where the record
// divides by 100, "bool" for flags); variables it does not know are read as plain numbers. An
// index suffix (":1") does not change the unit.
SimvarKind simvar_kind(std::string_view simulation_variable);

}  // namespace panelora::msfs
