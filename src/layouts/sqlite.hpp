#pragma once

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace panelora::layouts {

// What SQLite reported, as the text of the exception.
class SqliteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class SqliteStatement;

// One connection to a database file, closed with the object. Every statement is prepared with
// parameters: values never become part of the SQL text.
class SqliteConnection {
  public:
    // Opens (creating when missing) the file; waits up to `busy_timeout` for another
    // connection's lock before a statement fails.
    SqliteConnection(const std::filesystem::path& file, std::chrono::milliseconds busy_timeout);

    // Runs SQL without parameters or results (schema changes).
    void execute(const char* sql);
    SqliteStatement prepare(const char* sql);
    // Rows changed by the last insert, update or delete.
    int changes() const { return sqlite3_changes(_db.get()); }

    sqlite3* handle() const { return _db.get(); }

  private:
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Close> _db;
};

// A prepared statement; parameters are numbered from 1, result columns from 0.
class SqliteStatement {
  public:
    SqliteStatement(sqlite3* db, const char* sql);

    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bind_nullable(int index,
                                   const std::optional<std::string>& text);  // NULL for nothing
    SqliteStatement& bind_blob(int index, std::string_view bytes);
    SqliteStatement& bind_integer(int index, long long value);

    // Runs to the next row: true while there is one, false when done. Throws on failure.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    // A column as text or bytes; nothing for NULL.
    std::optional<std::string> column(int index) const;
    long long column_integer(int index) const {
        return sqlite3_column_int64(_statement.get(), index);
    }

  private:
    struct Finalize {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    sqlite3* _db;
    std::unique_ptr<sqlite3_stmt, Finalize> _statement;
};

}  // namespace panelora::layouts
