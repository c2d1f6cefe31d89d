// The aircraft repository document, applied to a layout store that starts empty every time; and
// one stored layout document, saved through the store and written straight into its file.
#include <string>

#include "core/formats/json_reader.hpp"
#include "core/formats/wire_json.hpp"
#include "fuzz/harness_checks.hpp"
#include "layouts/aircraft_repo.hpp"
#include "layouts/database_manager.hpp"
#include "layouts/scrambling.hpp"
#include "layouts/sqlite.hpp"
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

long long feed_stored_layout(Input input) {
    static const test::TempDir dir;
    static const layouts::Scrambler scrambler("k3Y-for.Fuzzing_0123456789abcdXY");
    const fs::path file = dir / "aircraft_layouts.db";
    std::error_code ignored;
    fs::remove(file, ignored);
    const std::string_view text = as_text(input);
    long long read_back = 0;
    {
        const layouts::DatabaseManager store(file, scrambler);
        // Saved as a client's text: refused, or stored so that it reads back within the limits.
        if (store.save_layout("Fuzz_A320", Json(std::string(text)))) {
            const auto document = store.get_layout("Fuzz_A320");
            require(document.has_value(), "a saved layout does not read back");
            require(core::json_depth(*document) <= core::MAX_JSON_DEPTH,
                    "a saved layout nests deeper than the reader's limit");
            require_wire_json(*document);
            ++read_back;
        }
        // Written by another program as it is: every reader takes it or leaves it out.
        layouts::SqliteConnection db(file, std::chrono::seconds(1));
        db.prepare("INSERT INTO aircraft_layouts (aircraft_id, json_content) VALUES (?, ?)")
            .bind(1, std::string_view("Raw_B738"))
            .bind_blob(2, *scrambler.encrypt_data(text))
            .run();
    }
    const layouts::DatabaseManager next_start(file, scrambler);  // the metadata migration
    for (const layouts::LayoutSummary& row : next_start.get_all_layouts()) {
        if (const auto document = next_start.get_layout(row.aircraft_id)) {
            require(core::json_depth(*document) <= core::MAX_JSON_DEPTH,
                    "a stored layout reads back deeper than the reader's limit");
            require_wire_json(*document);
            ++read_back;
        }
    }
    return read_back;
}

}  // namespace panelora::fuzz
