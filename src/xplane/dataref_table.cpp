/*
 * Looks up the table row of a received id and converts the float that came with it. Both functions
 * report a missing result as nullopt, which callers must test.
 */
#include "xplane/dataref_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/formats/rounding.hpp"

namespace panelora::xplane {

namespace {

// Ids sorted once, so that every received pair is looked up by binary search.
struct IdIndex {
    // Pairs of id and row number in DATAREF_MAPPING.
    std::array<std::pair<std::int32_t, std::size_t>, DATAREF_MAPPING.size()> entries{};

    IdIndex() {
        for (std::size_t row = 0; row < DATAREF_MAPPING.size(); ++row) {
            entries[row] = {DATAREF_MAPPING[row].id, row};
        }
        std::sort(entries.begin(), entries.end());
    }
};

}  // namespace

std::optional<DatarefEntry> find_dataref(std::int32_t id) {
    static const IdIndex index;
    // Row 0 makes this the smallest pair for the id, so the search cannot land behind its entry.
    const auto found = std::lower_bound(index.entries.begin(), index.entries.end(),
                                        std::pair<std::int32_t, std::size_t>{id, 0});
    // Id 302 has no row: the search stops at 303, and the comparison rejects it.
    if (found == index.entries.end() || found->first != id) {
        return std::nullopt;
    }
    return DATAREF_MAPPING[found->second];
}

std::optional<Json> convert_value(ValueClass value_class, float value) {
    const double wide = value;
    switch (value_class) {
        case ValueClass::raw:
            return Json(wide);
        case ValueClass::boolean:
            return Json(wide > 0.5);
        case ValueClass::integer: {
            if (!std::isfinite(wide)) {
                return std::nullopt;
            }
            constexpr double LIMIT = 9.2e18;  // a float beyond int64 is out of any dataref's range
            // The clamp comes before the cast because converting a double outside the int64 range
            // is undefined.
            return Json(static_cast<std::int64_t>(std::clamp(std::trunc(wide), -LIMIT, LIMIT)));
        }
        case ValueClass::two_decimals:
            return Json(core::round_two_decimals(wide));
    }
    return std::nullopt;
}

}  // namespace panelora::xplane
