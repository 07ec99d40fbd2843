// SqLiteHelper is the scripts' gateway to one local SQLite database: open it
// from a connection string, run SQL text and walk its rows through a
// callback, close. The SQL, the schema and the file are the scripts' own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite_query_result.h"

struct sqlite3;

class SqLiteHelper {
public:
    // What a connection string asks for (see ParseConnectionString).
    struct ConnectionOptions {
        std::string file;  // a path, or ":memory:"
        bool readOnly = false;
        bool failIfMissing = false;
        int busyTimeoutMs = 0;  // 0: a locked database fails at once
    };

    SqLiteHelper() = default;
    ~SqLiteHelper();
    SqLiteHelper(const SqLiteHelper&) = delete;
    SqLiteHelper& operator=(const SqLiteHelper&) = delete;

    // Opens the database the connection string names. False, silently, when
    // one is already open, the string is not understood, or the file cannot
    // be opened as a database.
    bool OpenDb(std::string_view connectionString);

    // Runs `sql` and calls `readFunc` once per result row, in order (a null
    // `readFunc` skips the rows). The result object is closed before any
    // error, of the SQL or of `readFunc`, is passed on. Throws SqliteError,
    // std::logic_error when no database is open, or what `readFunc` throws.
    void ExecuteQuery(std::string sql, const std::function<void(IQueryResult&)>& readFunc);

    // Runs `sql` up to its first row and hands back the reader.
    std::unique_ptr<SqliteQueryResult> ExecuteQuery(std::string sql);

    // The same two with text the caller keeps (see BorrowedSql): no copy of
    // the SQL, which matters to scripts running many small statements.
    void ExecuteQuery(BorrowedSql sql, const std::function<void(IQueryResult&)>& readFunc);
    std::unique_ptr<SqliteQueryResult> ExecuteQuery(BorrowedSql sql);

    // Closes the connection if one is open, after ending every reader still
    // out (a callback that closes the database stops its own walk); harmless
    // otherwise.
    void Close();
    void Dispose() { Close(); }

    bool IsOpen() const { return dbConnection != nullptr; }

    // Reads "key=value;key=value" entries: keys without regard to case or
    // blanks, values trimmed or quoted ('...' or "...", a doubled quote
    // standing for itself). Nullopt when the string names no file, has an
    // unknown key or a value out of place.
    static std::optional<ConnectionOptions> ParseConnectionString(std::string_view connectionString);

    static constexpr const char* kNoConnectionMessage =
        "SqLiteHelper.ExecuteQuery: no open database (call OpenDb first)";

private:
    friend class SqliteQueryResult;
    void Track(SqliteQueryResult& reader);
    void Forget(SqliteQueryResult* reader) { std::erase(readers_, reader); }

    sqlite3* dbConnection = nullptr;
    std::vector<SqliteQueryResult*> readers_;  // handed out and not yet disposed
};
