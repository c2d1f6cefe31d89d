#include "layouts/database_manager.hpp"

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>

#include "core/formats/json_reader.hpp"
#include "core/formats/wire_json.hpp"
#include "core/runtime/logger.hpp"
#include "layouts/sqlite.hpp"

namespace panelora::layouts {

namespace {

constexpr auto BUSY_TIMEOUT = std::chrono::seconds(5);

// These columns are not part of the CREATE TABLE statement, so a new database gets them through
// the same ALTER TABLE loop as an old one. The names are pasted into SQL text and must stay plain
// identifiers. A further metadata column also needs a place in Metadata and in the statements of
// save_layout.
const char* const ADDED_COLUMNS[] = {"manufacturer", "panel_type", "icao", "editor",
                                     "last_modified"};

// A metadata member as the column stores it: texts as they are, other values as JSON.
std::optional<std::string> text_member(const Json& document, const char* name) {
    // Missing and null both give nothing, which ends up as NULL in the column. An empty string
    // stays an empty string, and a number such as 5 becomes the text "5".
    const auto found = document.find(name);
    if (found == document.end() || found->is_null()) {
        return std::nullopt;
    }
    return found->is_string() ? found->get<std::string>() : core::to_compact_json(*found);
}

// Treats an empty text like a missing one, so that "" in a document still lets the aircraft id or
// the current time fill in.
bool empty(const std::optional<std::string>& value) {
    return !value || value->empty();
}

// `panel_type` when the document has it (even as null), else `type`.
std::optional<std::string> panel_type_of(const Json& document) {
    return document.contains("panel_type") ? text_member(document, "panel_type")
                                           : text_member(document, "type");
}

std::string utc_now_iso() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
#if defined(_WIN32)
    gmtime_s(&parts, &now);
#else
    gmtime_r(&now, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Holds the plain columns of one row while they are gathered. Saving writes all five; the
// migration leaves last_modified alone.
struct Metadata {
    std::optional<std::string> manufacturer, panel_type, icao, editor, last_modified;

    // The ICAO code and the editor a document leaves out come from the aircraft id.
    void fill_from_id(const std::string& aircraft_id) {
        if (empty(icao) || empty(editor)) {
            // The editor comes first in the parsed result and the ICAO code second. Each is used
            // only where the document gave none, so a document's own value always wins.
            auto [id_editor, id_icao] = _parse_aircraft_id(aircraft_id);
            if (empty(icao))
                icao = std::move(id_icao);
            if (empty(editor))
                editor = std::move(id_editor);
        }
    }
};

}  // namespace

// Takes the text before the first underscore and the text after the last one, dropping what lies
// between: "abc_def_ghi" gives "abc" and "ghi". Without an underscore nothing is derived. "abc_"
// gives "abc" and an empty second part.
ParsedAircraftId _parse_aircraft_id(const std::string& aircraft_id) {
    const auto first = aircraft_id.find('_');
    if (first == std::string::npos) {
        return {};
    }
    return {aircraft_id.substr(0, first), aircraft_id.substr(aircraft_id.rfind('_') + 1)};
}

DatabaseManager::DatabaseManager(std::filesystem::path db_path, const Scrambler& scrambler)
    : _db_path(std::move(db_path)), _scrambler(scrambler) {
    _initialise();
}

// Safe to repeat at every start, since each step leaves finished work alone. The order counts: the
// columns must exist before `type` is copied into one of them and before _migrate_metadata queries
// them. A failure is logged and does not leave the constructor, so later calls meet and report the
// problem themselves.
void DatabaseManager::_initialise() const {
    try {
        SqliteConnection db(_db_path, BUSY_TIMEOUT);
        db.execute(
            "CREATE TABLE IF NOT EXISTS aircraft_layouts ("
            "id INTEGER PRIMARY KEY AUTOINCREMENT, "
            "aircraft_id TEXT UNIQUE NOT NULL, "
            "json_content BLOB NOT NULL, "
            "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP)");
        for (const char* column : ADDED_COLUMNS) {
            // SQLite has no "add column if missing", so a failing ALTER TABLE is the normal case
            // from the second start on. Each column has its own try, so that one already present
            // does not keep the next from being added.
            try {
                db.execute(("ALTER TABLE aircraft_layouts ADD COLUMN " + std::string(column) +
                            " TEXT DEFAULT NULL")
                               .c_str());
                core::log("[DatabaseManager] Migrated: Added '", column,
                          "' column to aircraft_layouts");
            } catch (const SqliteError&) {
                // already there
            }
        }
        try {
            bool has_type = false;
            auto columns = db.prepare("PRAGMA table_info(aircraft_layouts)");
            while (columns.step()) {
                // Column 1 of each table_info row is the column's name.
                has_type = has_type || columns.column(1) == "type";
            }
            // The UPDATE names `type`, which would be an SQL error in a table without that column.
            // Only NULL values are filled, so a panel type stored since then is not overwritten.
            if (has_type) {
                db.execute(
                    "UPDATE aircraft_layouts SET panel_type = type WHERE panel_type IS NULL");
                core::log("[DatabaseManager] Migrated: Copied 'type' data to 'panel_type'");
            }
        } catch (const SqliteError& error) {
            core::log("[DatabaseManager] Type->panel_type migration note: ", error.what());
        }
        _migrate_metadata(db);
    } catch (const std::exception& error) {
        core::log("[DatabaseManager] Error initializing DB: ", error.what());
    }
}

void DatabaseManager::_migrate_metadata(SqliteConnection& db) const {
    try {
        struct Row {
            long long id;
            std::string aircraft_id;
            std::string content;
        };
        std::vector<Row> rows;
        auto incomplete = db.prepare(
            "SELECT id, aircraft_id, json_content FROM aircraft_layouts "
            "WHERE manufacturer IS NULL OR panel_type IS NULL OR icao IS NULL OR editor IS NULL");
        while (incomplete.step()) {
            rows.push_back({incomplete.column_integer(0), incomplete.column(1).value_or(""),
                            incomplete.column(2).value_or("")});
        }
        int migrated = 0;
        for (const Row& row : rows) {
            Metadata found;
            try {
                const Json document = _read_document(row.aircraft_id, row.content);
                if (!document.is_object()) {
                    throw std::runtime_error("the layout is not a JSON object");
                }
                found = {text_member(document, "manufacturer"), panel_type_of(document),
                         text_member(document, "icao"), text_member(document, "editor"),
                         std::nullopt};
            } catch (const RowOverLimits&) {
                continue;  // reported as such
            } catch (const std::exception& error) {
                core::log("[DatabaseManager] Migration: Could not extract metadata for ",
                          row.aircraft_id, ": ", error.what());
                continue;
            }
            found.fill_from_id(row.aircraft_id);
            if (empty(found.manufacturer) && empty(found.panel_type) && empty(found.icao) &&
                empty(found.editor)) {
                continue;
            }
            db.prepare(
                  "UPDATE aircraft_layouts SET manufacturer = COALESCE(?, manufacturer), "
                  "panel_type = COALESCE(?, panel_type), icao = COALESCE(?, icao), editor = "
                  "COALESCE(?, editor) "
                  "WHERE id = ?")
                .bind_nullable(1, found.manufacturer)
                .bind_nullable(2, found.panel_type)
                .bind_nullable(3, found.icao)
                .bind_nullable(4, found.editor)
                .bind_integer(5, row.id)
                .run();
            ++migrated;
        }
        if (migrated > 0) {
            core::log("[DatabaseManager] Migrated metadata for ", migrated, " rows");
        }
    } catch (const std::exception& error) {
        core::log("[DatabaseManager] Metadata migration error: ", error.what());
    }
}

bool DatabaseManager::save_layout(const std::string& aircraft_id, const Json& json_content) const {
    try {
        std::string text;
        if (json_content.is_object()) {
            text = core::to_compact_json(json_content);
        } else if (json_content.is_string()) {
            text = json_content.get<std::string>();
        } else {
            throw std::runtime_error("a layout is a JSON object or a JSON text");
        }
        // What is stored must read back: every reader of the row (the lists, the exports, the
        // plugin, the next start) takes it with the same limits.
        Json document;
        try {
            document = core::read_json(text);
        } catch (const core::JsonReadError& error) {
            throw std::runtime_error(
                error.over_limits() ? std::string("the layout is over the limits: ") + error.what()
                                    : std::string("the layout text is not valid JSON"));
        }

        Metadata metadata;
        try {
            if (!document.is_object()) {
                throw std::runtime_error("not an object");
            }
            metadata.manufacturer = text_member(document, "manufacturer");
            metadata.panel_type = panel_type_of(document);
            metadata.icao = text_member(document, "icao");
            metadata.editor = text_member(document, "editor");
            metadata.last_modified = text_member(document, "last_modified");
            if (empty(metadata.last_modified)) {
                metadata.last_modified = utc_now_iso();
                document["last_modified"] = *metadata.last_modified;
                text = core::to_compact_json(document);
            }
            metadata.fill_from_id(aircraft_id);
        } catch (const std::exception&) {
            // Not an object (an array, say): stored as given, with what was found so far.
        }
        if (text.size() > core::MAX_JSON_BYTES) {  // the time stamp may have tipped it over
            throw std::runtime_error(
                "the layout is over the limits: " + std::to_string(text.size()) + " bytes");
        }

        const auto scrambled = _scrambler.encrypt_data(text);
        if (!scrambled) {
            throw std::runtime_error("no scrambling key");
        }
        SqliteConnection db(_db_path, BUSY_TIMEOUT);
        auto existing = db.prepare("SELECT 1 FROM aircraft_layouts WHERE aircraft_id = ?");
        const char* verb = existing.bind(1, aircraft_id).step() ? "Update" : "Add";
        db.prepare(
              "INSERT INTO aircraft_layouts "
              "(aircraft_id, json_content, manufacturer, panel_type, icao, editor, last_modified, "
              "updated_at) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) "
              "ON CONFLICT(aircraft_id) DO UPDATE SET json_content = excluded.json_content, "
              "manufacturer = excluded.manufacturer, panel_type = excluded.panel_type, icao = "
              "excluded.icao, "
              "editor = excluded.editor, last_modified = excluded.last_modified, updated_at = "
              "CURRENT_TIMESTAMP")
            .bind(1, aircraft_id)
            .bind_blob(2, *scrambled)
            .bind_nullable(3, metadata.manufacturer)
            .bind_nullable(4, metadata.panel_type)
            .bind_nullable(5, metadata.icao)
            .bind_nullable(6, metadata.editor)
            .bind_nullable(7, metadata.last_modified)
            .run();
        core::log("[AircraftRepo] ", verb, " support of ", metadata.editor.value_or("Unknown"), " ",
                  metadata.icao.value_or(aircraft_id));
        return true;
    } catch (const std::exception& error) {
        core::log("[DatabaseManager] Error saving layout for ", aircraft_id, ": ", error.what());
        return false;
    }
}

std::optional<Json> DatabaseManager::get_layout(const std::string& aircraft_id) const {
    std::optional<std::string> stored;
    try {
        SqliteConnection db(_db_path, BUSY_TIMEOUT);
        auto row = db.prepare("SELECT json_content FROM aircraft_layouts WHERE aircraft_id = ?");
        if (!row.bind(1, aircraft_id).step()) {
            return std::nullopt;
        }
        stored = row.column(0).value_or("");
    } catch (const std::exception& error) {
        core::log("[DatabaseManager] Error retrieving layout for ", aircraft_id, ": ",
                  error.what());
        return std::nullopt;
    }
    try {
        return _read_document(aircraft_id, *stored);
    } catch (const RowOverLimits&) {
        return std::nullopt;  // reported when first met
    } catch (const std::exception& error) {
        core::log("[DatabaseManager] Decryption error for ", aircraft_id, ": ", error.what());
        return std::nullopt;
    }
}

Json DatabaseManager::_read_document(const std::string& aircraft_id,
                                     const std::string& stored) const {
    try {
        // Base64 takes 4 bytes for 3: a row far larger than any readable text is not unscrambled.
        if (stored.size() > 2 * core::MAX_JSON_BYTES) {
            throw core::JsonReadError(
                "stored layout of " + std::to_string(stored.size()) + " bytes", true);
        }
        return core::read_json(_scrambler.decrypt_data(stored));
    } catch (const core::JsonReadError& error) {
        if (!error.over_limits()) {
            throw;
        }
        bool first = false;
        {
            const std::lock_guard lock(_reported_mutex);
            first = _reported_over_limits.insert(aircraft_id).second;
        }
        if (first) {
            core::log("[DatabaseManager] Layout of ", aircraft_id,
                      " is over the limits and is skipped: ", error.what());
        }
        throw RowOverLimits(error.what());
    }
}

std::optional<std::string> DatabaseManager::get_raw_layout(const std::string& aircraft_id) const {
    try {
        SqliteConnection db(_db_path, BUSY_TIMEOUT);
        auto row = db.prepare("SELECT json_content FROM aircraft_layouts WHERE aircraft_id = ?");
        if (!row.bind(1, aircraft_id).step()) {
            return std::nullopt;
        }
        // Hands out the column as stored, still scrambled; get_layout is the method that passes it
        // through decrypt_data.
        return row.column(0);
    } catch (const std::exception& error) {
        return std::string("Error: ") + error.what();
    }
}

std::optional<std::string> DatabaseManager::get_last_modified(
    const std::string& aircraft_id) const {
    try {
        SqliteConnection db(_db_path, BUSY_TIMEOUT);
        auto row = db.prepare("SELECT last_modified FROM aircraft_layouts WHERE aircraft_id = ?");
        // Parameters count from 1 and result columns from 0. No row, a NULL date and a failed
        // query look the same to the caller, and apply_aircraft_repo answers each by saving the
        // remote entry.
        return row.bind(1, aircraft_id).step() ? row.column(0) : std::nullopt;
    } catch (const std::exception& error) {
        core::log("[DatabaseManager] Error getting last_modified for ", aircraft_id, ": ",
                  error.what());
        return std::nullopt;
    }
}

bool DatabaseManager::delete_layout(const std::string& aircraft_id) const {
    try {
        SqliteConnection db(_db_path, BUSY_TIMEOUT);
        db.prepare("DELETE FROM aircraft_layouts WHERE aircraft_id = ?").bind(1, aircraft_id).run();
        // The count belongs to this connection's latest change, so it is read before anything else
        // runs on it. As aircraft_id is unique, it is 0 or 1; 0 means there was no such layout,
        // and the method returns false.
        const int deleted = db.changes();
        core::log("[DatabaseManager] Deleted layout for ", aircraft_id, " (Rows: ", deleted, ")");
        return deleted > 0;
    } catch (const std::exception& error) {
        core::log("[DatabaseManager] Error deleting layout for ", aircraft_id, ": ", error.what());
        return false;
    }
}

// Reads only the plain columns, so no layout is unscrambled for a list. Metadata that is NULL
// stays absent in the summary. An empty list can mean an empty table or a logged error.
std::vector<LayoutSummary> DatabaseManager::get_all_layouts() const {
    try {
        SqliteConnection db(_db_path, BUSY_TIMEOUT);
        auto rows = db.prepare(
            "SELECT aircraft_id, manufacturer, panel_type, icao, editor FROM aircraft_layouts "
            "ORDER BY id");
        std::vector<LayoutSummary> layouts;
        while (rows.step()) {
            layouts.push_back({rows.column(0).value_or(""), rows.column(1), rows.column(2),
                               rows.column(3), rows.column(4)});
        }
        return layouts;
    } catch (const std::exception& error) {
        core::log("[DatabaseManager] Error listing layouts: ", error.what());
        return {};
    }
}

// Shared by the four filters below. `sql` must have exactly one parameter and select the aircraft
// id as its first column; `failure` is only the word used in the log line. The value is bound
// rather than pasted into the SQL, so quotes in it do no harm.
std::vector<std::string> DatabaseManager::_ids_where(const char* sql, const std::string& value,
                                                     const char* failure) const {
    try {
        SqliteConnection db(_db_path, BUSY_TIMEOUT);
        auto rows = db.prepare(sql);
        rows.bind(1, value);
        std::vector<std::string> ids;
        while (rows.step()) {
            ids.push_back(rows.column(0).value_or(""));
        }
        return ids;
    } catch (const std::exception& error) {
        core::log("[DatabaseManager] Error listing layouts by ", failure, ": ", error.what());
        return {};
    }
}

std::vector<std::string> DatabaseManager::get_layouts_by_panel_type(
    const std::string& panel_type) const {
    // Compares exactly, including case, and rows with NULL in the column never match; the same
    // holds for the other three filters. The column also covers documents that had only `type`,
    // since panel_type_of falls back to it.
    return _ids_where("SELECT aircraft_id FROM aircraft_layouts WHERE panel_type = ? ORDER BY id",
                      panel_type, "panel_type");
}

std::vector<std::string> DatabaseManager::get_layouts_by_manufacturer(
    const std::string& manufacturer) const {
    // The manufacturer is never derived from the aircraft id, so a layout whose document lacks it
    // is not found here.
    return _ids_where("SELECT aircraft_id FROM aircraft_layouts WHERE manufacturer = ? ORDER BY id",
                      manufacturer, "manufacturer");
}

std::vector<std::string> DatabaseManager::get_layouts_by_icao(const std::string& icao) const {
    // Also finds layouts whose document has no ICAO code but whose id ends in it after the last
    // underscore.
    return _ids_where("SELECT aircraft_id FROM aircraft_layouts WHERE icao = ? ORDER BY id", icao,
                      "ICAO");
}

std::vector<std::string> DatabaseManager::get_layouts_by_editor(const std::string& editor) const {
    // Likewise matches an editor taken from the start of the id, up to the first underscore.
    return _ids_where("SELECT aircraft_id FROM aircraft_layouts WHERE editor = ? ORDER BY id",
                      editor, "editor");
}

}  // namespace panelora::layouts
