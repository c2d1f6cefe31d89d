/*
 * Turns SQLite's C calls into objects that release their handles, and their failing result codes
 * into SqliteError. A connection prepares a statement, the chained bind calls fill its parameters,
 * step() moves from row to row and column() copies out of the current row. A statement keeps a
 * plain pointer to the connection's handle for its error texts, so it must be used only while that
 * connection lives.
 */
#include "layouts/sqlite.hpp"

#include "core/platform/paths.hpp"

namespace panelora::layouts {

namespace {

// SQLite keeps only the latest error of a connection, so this must run before another call on the
// same handle. The handle is null when SQLite could not allocate one.
[[noreturn]] void fail(sqlite3* db) {
    throw SqliteError(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

}  // namespace

SqliteConnection::SqliteConnection(const std::filesystem::path& file,
                                   std::chrono::milliseconds busy_timeout) {
    sqlite3* db = nullptr;
    const int result = sqlite3_open_v2(core::utf8_path(file).c_str(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    _db.reset(db);  // a handle comes back even when opening failed, and must be closed
    if (result != SQLITE_OK) {
        fail(db);
    }
    sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
}

void SqliteConnection::execute(const char* sql) {
    if (sqlite3_exec(_db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(_db.get());
    }
}

SqliteStatement SqliteConnection::prepare(const char* sql) {
    return SqliteStatement(_db.get(), sql);
}

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql) : _db(db) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        fail(db);
    }
    _statement.reset(statement);
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view may dangle
    // afterwards. The explicit length means no terminating NUL is needed.
    if (sqlite3_bind_text(_statement.get(), index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        fail(_db);
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind_nullable(int index, const std::optional<std::string>& text) {
    if (text) {
        return bind(index, std::string_view(*text));
    }
    if (sqlite3_bind_null(_statement.get(), index) != SQLITE_OK) {
        fail(_db);
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind_blob(int index, std::string_view bytes) {
    if (sqlite3_bind_blob(_statement.get(), index, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        fail(_db);
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind_integer(int index, long long value) {
    if (sqlite3_bind_int64(_statement.get(), index, value) != SQLITE_OK) {
        fail(_db);
    }
    return *this;
}

bool SqliteStatement::step() {
    const int result = sqlite3_step(_statement.get());
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    // Everything but a row or the end lands here, including a lock still held after the busy
    // timeout.
    fail(_db);
}

void SqliteStatement::run() {
    while (step()) {
    }
}

std::optional<std::string> SqliteStatement::column(int index) const {
    if (sqlite3_column_type(_statement.get(), index) == SQLITE_NULL) {
        return std::nullopt;
    }
    // The blob call comes before the size call because it may convert the value, and the size must
    // describe the converted bytes. An empty blob yields a null pointer and becomes an empty
    // string, which stays distinct from NULL.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(_statement.get(), index));
    const int size = sqlite3_column_bytes(_statement.get(), index);
    return bytes == nullptr ? std::string() : std::string(bytes, static_cast<std::size_t>(size));
}

}  // namespace panelora::layouts
