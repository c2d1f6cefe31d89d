// The aircraft repository document, applied to a layout store that starts empty every time.
#include <string>

#include "core/formats/wire_json.hpp"
#include "fuzz/harness_checks.hpp"
#include "layouts/aircraft_repo.hpp"
#include "layouts/database_manager.hpp"
#include "layouts/scrambling.hpp"
#include "support/temp_dir.hpp"

namespace panelora::fuzz {

namespace fs = std::filesystem;

long long feed_aircraft_repo(Input input) {
    static const test::TempDir dir;
    static const layouts::Scrambler scrambler("k3Y-for.Fuzzing_0123456789abcdXY");
    const fs::path file = dir / "aircraft_layouts.db";
    std::error_code ignored;
    fs::remove(file, ignored);
    const layouts::DatabaseManager store(file, scrambler);

    const layouts::RepoSyncResult first = layouts::apply_aircraft_repo(store, as_text(input));
    const std::vector<layouts::LayoutSummary> saved = store.get_all_layouts();
    for (const layouts::LayoutSummary& layout : saved) {
        // What was saved goes out to clients as it is read back.
        const auto document = store.get_layout(layout.aircraft_id);
        require(document.has_value(), "a saved layout does not read back: " + layout.aircraft_id);
        require_wire_json(*document);
    }
    // Applying the same document again finds the same store.
    const layouts::RepoSyncResult again = layouts::apply_aircraft_repo(store, as_text(input));
    require(again.success == first.success,
            "the same document succeeded once only: " + again.message);
    require(store.get_all_layouts().size() == saved.size(),
            "the same document saved other layouts");
    return static_cast<long long>(saved.size());
}

}  // namespace panelora::fuzz
