// The rows of one executed SQL text, walked forward once. Scripts see a row
// only through IQueryResult, and only while their read callback runs.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

class SqLiteHelper;

// An error of the SQL text or of running it, with SQLite's message.
class SqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One row of a result, read by column index (from 0).
class IQueryResult {
public:
    virtual ~IQueryResult() = default;
    // The value as a 64-bit integer: SQLite's own conversion (CAST AS
    // INTEGER), 0 for NULL.
    virtual int64_t GetInt(int index) = 0;
    // The value as text: integers and reals in SQLite's text form, blobs as
    // their bytes, nothing (nullopt) for NULL.
    virtual std::optional<std::string> GetString(int index) = 0;
    int64_t operator[](int index) { return GetInt(index); }
};

// SQL text that the caller keeps alive, unchanged, for the reader's whole
// life, with a NUL byte just past its end (as a Lua string or a std::string
// has): the reader reads it in place.
struct BorrowedSql {
    std::string_view text;
};

class SqliteQueryResult final : public IQueryResult {
public:
    // Runs `sql` on `connection`: every statement of the text in order, up
    // to the first row of the first statement that gives rows. Throws
    // SqliteError when the text or running it fails.
    SqliteQueryResult(sqlite3* connection, std::string sql);
    SqliteQueryResult(sqlite3* connection, BorrowedSql sql);
    ~SqliteQueryResult() override;
    SqliteQueryResult(const SqliteQueryResult&) = delete;
    SqliteQueryResult& operator=(const SqliteQueryResult&) = delete;

    // Moves to the next row, going on to the text's later statements when
    // one runs out of rows; false when there is none. Throws SqliteError.
    bool Read();

    // Throw std::out_of_range for an index outside the row and
    // std::logic_error when no row is current.
    int64_t GetInt(int index) override;
    std::optional<std::string> GetString(int index) override;
    // The same text without a copy; valid until the row changes.
    std::optional<std::string_view> GetStringView(int index);
    int ColumnCount() const;

    // The current row's statement and column count (null and 0 when no row
    // is current), for a binding that reads columns in its own hot loop with
    // the readers below.
    sqlite3_stmt* CurrentRow() const { return on_row_ ? dataReader : nullptr; }
    int CurrentWidth() const { return on_row_ ? width_ : 0; }

    // What GetInt and GetString read from column `index` of `row` (valid).
    static int64_t ColumnInt(sqlite3_stmt* row, int index) { return sqlite3_column_int64(row, index); }
    static std::optional<std::string_view> ColumnText(sqlite3_stmt* row, int index) {
        // A blob comes out as its bytes, numbers in SQLite's text form. No
        // text means NULL, or a failed conversion (out of memory).
        const unsigned char* text = sqlite3_column_text(row, index);
        if (text == nullptr) {
            if (sqlite3_column_type(row, index) == SQLITE_NULL) return std::nullopt;
            throw std::bad_alloc();
        }
        return std::string_view(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(row, index)));
    }

    static std::string ColumnRangeMessage(int index, int width);

    // Closes the reader; statements of the text not yet reached are not run.
    // The helper that made the reader does this too when it is closed.
    void Dispose();
    bool IsDisposed() const { return disposed_; }

private:
    friend class SqLiteHelper;
    void Start();
    bool StepToRow();
    void CheckColumn(int index) const;

    sqlite3* connection_;
    std::string owned_;          // the text, when the reader was given it to keep
    std::string_view sql_;       // the text read: owned_ or a borrowed one
    size_t next_statement_ = 0;  // offset in sql_ of the statements not yet prepared
    sqlite3_stmt* dataReader = nullptr;
    int width_ = 0;         // columns of the current row
    bool pending_ = false;  // a row stepped to but not yet handed out by Read
    bool on_row_ = false;
    bool finished_ = false;
    bool disposed_ = false;
    SqLiteHelper* owner_ = nullptr;  // the helper that tracks this reader, until either ends
};
