#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The raw dataref and command catalogue as tools/catalogue_gen writes it from data/. Read it
// through aircraft_datarefs.hpp.
namespace panelora::xplane::catalogue_data {

struct RawTable {
    std::string_view
        table;  // COMMON_DATAREFS, COMMON_COMMANDS, AIRCRAFT_DATAREFS, AIRCRAFT_COMMANDS
    std::string_view family;       // the aircraft family, empty for X-Plane's own tables
    const char* text;              // entries "name\0description\0", in catalogue order
    const std::uint32_t* offsets;  // where each entry's name starts in `text`
    std::size_t count;
};

extern const RawTable TABLES[];
extern const std::size_t TABLE_COUNT;

}  // namespace panelora::xplane::catalogue_data
