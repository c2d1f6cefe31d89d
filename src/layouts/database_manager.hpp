#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/formats/json.hpp"
#include "layouts/scrambling.hpp"

namespace panelora::layouts {

class SqliteConnection;

// One row of the layout list: the aircraft id and the metadata copied from its document.
struct LayoutSummary {
    std::string aircraft_id;
    std::optional<std::string> manufacturer;
    std::optional<std::string> panel_type;
    std::optional<std::string> icao;
    std::optional<std::string> editor;
};

// The editor (first piece) and ICAO code (last piece) of an aircraft id such as
// Laminar_Research_C172; both absent for an id without "_".
struct ParsedAircraftId {
    std::optional<std::string> editor;
    std::optional<std::string> icao;
};
ParsedAircraftId _parse_aircraft_id(const std::string& aircraft_id);

// The layout store: one SQLite file shared with the companion plugin, which reads the scrambled
// documents to cut its panel texture into display windows.
//
// Holds only the file's path. Every operation opens its own connection, waits up to 5 s for
// another writer's lock, and closes it before returning, so the service thread, worker threads,
// the window and the plugin may all use the file at once. Operations never throw: a failure is
// one log line and a neutral result. A stored document over the reader's limits (written by
// another program or an older version) reads as no layout; it is reported once per store
// object, as every list would otherwise report it again.
class DatabaseManager {
  public:
    // Creates the table when missing and brings older tables up to date.
    DatabaseManager(std::filesystem::path db_path, const Scrambler& scrambler);

    // `json_content` is a JSON object or a JSON text (kept exactly as given when it parses).
    bool save_layout(const std::string& aircraft_id, const Json& json_content) const;
    std::optional<Json> get_layout(const std::string& aircraft_id) const;
    // The stored scrambled bytes; nothing without a row; "Error: ..." when the database failed.
    std::optional<std::string> get_raw_layout(const std::string& aircraft_id) const;
    std::optional<std::string> get_last_modified(const std::string& aircraft_id) const;
    bool delete_layout(const std::string& aircraft_id) const;

    std::vector<LayoutSummary> get_all_layouts() const;
    std::vector<std::string> get_layouts_by_panel_type(const std::string& panel_type) const;
    std::vector<std::string> get_layouts_by_manufacturer(const std::string& manufacturer) const;
    std::vector<std::string> get_layouts_by_icao(const std::string& icao) const;
    std::vector<std::string> get_layouts_by_editor(const std::string& editor) const;
    std::vector<std::string> get_layouts_by_type(const std::string& layout_type) const {
        return get_layouts_by_panel_type(layout_type);
    }

    const std::filesystem::path& path() const { return _db_path; }
    // How the documents are scrambled (a diagnosis shows what unscrambling gives).
    const Scrambler& scrambler() const { return _scrambler; }

  private:
    class RowOverLimits : public std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    void _initialise() const;
    // The unscrambled, parsed document of a row; throws, RowOverLimits when it is over the
    // limits (logged the first time).
    Json _read_document(const std::string& aircraft_id, const std::string& stored) const;
    void _migrate_metadata(SqliteConnection& db) const;
    std::vector<std::string> _ids_where(const char* sql, const std::string& value,
                                        const char* failure) const;

    std::filesystem::path _db_path;
    const Scrambler& _scrambler;
    // Rows reported as over the limits; any thread.
    mutable std::mutex _reported_mutex;
    mutable std::set<std::string> _reported_over_limits;
};

}  // namespace panelora::layouts
