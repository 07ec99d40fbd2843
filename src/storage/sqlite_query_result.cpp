#include "storage/sqlite_query_result.h"

#include "storage/sq_lite_helper.h"

#include <sqlite3.h>

#include <string>
#include <utility>

SqliteQueryResult::SqliteQueryResult(sqlite3* connection, std::string sql)
    : connection_(connection), owned_(std::move(sql)), sql_(owned_) {
    Start();
}

SqliteQueryResult::SqliteQueryResult(sqlite3* connection, BorrowedSql sql) : connection_(connection), sql_(sql.text) {
    Start();
}

void SqliteQueryResult::Start() {
    if (connection_ == nullptr) throw SqliteError("no open database connection");
    pending_ = StepToRow();
    finished_ = !pending_;
}

SqliteQueryResult::~SqliteQueryResult() { Dispose(); }

// Steps the current statement; when it is done, prepares and steps the text's
// following statements until one gives a row or the text ends.
bool SqliteQueryResult::StepToRow() {
    for (;;) {
        if (dataReader == nullptr) {
            if (next_statement_ >= sql_.size()) return false;
            const char* start = sql_.data() + next_statement_;
            const char* tail = nullptr;
            // The length counts the terminating NUL the text always has (a
            // std::string's, or a borrowed text's by contract): SQLite then
            // parses the text in place instead of copying it.
            int rc = sqlite3_prepare_v2(connection_, start, int(sql_.size() - next_statement_ + 1), &dataReader, &tail);
            if (rc != SQLITE_OK) {
                sqlite3_finalize(std::exchange(dataReader, nullptr));
                next_statement_ = sql_.size();
                throw SqliteError(sqlite3_errmsg(connection_));
            }
            // SQLite reads no further than a NUL byte and then reports no
            // progress; the text ends there, as it would for a C string.
            next_statement_ = tail && tail > start ? size_t(tail - sql_.data()) : sql_.size();
            if (dataReader == nullptr) continue;  // only blanks or a comment
            width_ = sqlite3_column_count(dataReader);
        }
        int rc = sqlite3_step(dataReader);
        if (rc == SQLITE_ROW) return true;
        std::string message = rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(connection_);
        sqlite3_finalize(std::exchange(dataReader, nullptr));
        if (rc != SQLITE_DONE) {
            next_statement_ = sql_.size();
            throw SqliteError(message);
        }
    }
}

bool SqliteQueryResult::Read() {
    on_row_ = false;
    if (pending_) {
        pending_ = false;
        on_row_ = true;
    } else if (!finished_) {
        try {
            on_row_ = StepToRow();
        } catch (...) {
            finished_ = true;
            throw;
        }
        finished_ = !on_row_;
    }
    return on_row_;
}

int SqliteQueryResult::ColumnCount() const { return CurrentWidth(); }

void SqliteQueryResult::CheckColumn(int index) const {
    if (!on_row_) throw std::logic_error(disposed_ ? "the query result is closed" : "no current row");
    if (index < 0 || index >= width_) throw std::out_of_range(ColumnRangeMessage(index, width_));
}

std::string SqliteQueryResult::ColumnRangeMessage(int index, int width) {
    return "column index " + std::to_string(index) + " out of range (the row has " + std::to_string(width) +
           " columns)";
}

int64_t SqliteQueryResult::GetInt(int index) {
    CheckColumn(index);
    return ColumnInt(dataReader, index);
}

std::optional<std::string_view> SqliteQueryResult::GetStringView(int index) {
    CheckColumn(index);
    return ColumnText(dataReader, index);
}

std::optional<std::string> SqliteQueryResult::GetString(int index) {
    auto view = GetStringView(index);
    if (!view) return std::nullopt;
    return std::string(*view);
}

void SqliteQueryResult::Dispose() {
    if (owner_ != nullptr) std::exchange(owner_, nullptr)->Forget(this);
    if (dataReader != nullptr) sqlite3_finalize(std::exchange(dataReader, nullptr));
    pending_ = false;
    on_row_ = false;
    finished_ = true;
    disposed_ = true;
}
