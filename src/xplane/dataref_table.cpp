#include "xplane/dataref_table.hpp"

#include <algorithm>

namespace panelora::xplane {

namespace {

// Ids sorted once, so that every received pair is looked up by binary search.
struct IdIndex {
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
    const auto found = std::lower_bound(index.entries.begin(), index.entries.end(),
                                        std::pair<std::int32_t, std::size_t>{id, 0});
    if (found == index.entries.end() || found->first != id) {
        return std::nullopt;
    }
    return DATAREF_MAPPING[found->second];
}

}  // namespace panelora::xplane
