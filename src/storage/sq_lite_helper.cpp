#include "storage/sq_lite_helper.h"

#include "engine/log.h"

#include <sqlite3.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <utility>

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// "Data Source", "DataSource" and "data source" are one key.
std::string NormalizeKey(std::string_view key) {
    std::string out;
    for (char c : key)
        if (!std::isspace(static_cast<unsigned char>(c))) out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::optional<bool> ParseBool(std::string_view v) {
    for (const char* yes : {"true", "yes", "on", "1"})
        if (EqualsIgnoreCase(v, yes)) return true;
    for (const char* no : {"false", "no", "off", "0"})
        if (EqualsIgnoreCase(v, no)) return false;
    return std::nullopt;
}

// A "Uri" value is a file: URI or a plain path.
std::string UriPath(std::string_view v) {
    for (std::string_view scheme : {"file://", "file:"})
        if (v.size() >= scheme.size() && EqualsIgnoreCase(v.substr(0, scheme.size()), scheme))
            return std::string(v.substr(scheme.size()));
    return std::string(v);
}

// The statement every open runs: it reads the file's first page, so that a
// file that is not a database fails the open rather than the first query.
constexpr const char* kProbe = "PRAGMA schema_version";

// SQLITE_ROW when the file is a database; SQLITE_BUSY (or an extended
// form of it) when another connection's lock outlasted the busy time-out.
int Probe(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, kProbe, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return rc;
}

}  // namespace

std::optional<SqLiteHelper::ConnectionOptions> SqLiteHelper::ParseConnectionString(std::string_view s) {
    ConnectionOptions options;
    size_t i = 0;
    while (i < s.size()) {
        size_t eq = s.find_first_of("=;", i);
        if (eq == std::string_view::npos || s[eq] == ';') {
            // Empty entries (";;", a trailing ';') are allowed; a bare word is not.
            if (!Trim(s.substr(i, eq == std::string_view::npos ? s.size() - i : eq - i)).empty()) return std::nullopt;
            if (eq == std::string_view::npos) break;
            i = eq + 1;
            continue;
        }
        std::string key = NormalizeKey(s.substr(i, eq - i));
        i = eq + 1;
        while (i < s.size() && s[i] != ';' && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        std::string value;
        if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
            char quote = s[i++];
            for (;;) {
                if (i >= s.size()) return std::nullopt;  // unterminated quote
                if (s[i] == quote) {
                    if (i + 1 < s.size() && s[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += s[i++];
            }
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
            if (i < s.size() && s[i] != ';') return std::nullopt;
        } else {
            size_t end = s.find(';', i);
            if (end == std::string_view::npos) end = s.size();
            value = std::string(Trim(s.substr(i, end - i)));
            i = end;
        }
        if (i < s.size()) ++i;  // the ';'

        if (key == "datasource") {
            options.file = value;
        } else if (key == "uri") {
            options.file = UriPath(value);
        } else if (key == "version") {
            if (value != "3") return std::nullopt;
        } else if (key == "readonly") {
            auto b = ParseBool(value);
            if (!b) return std::nullopt;
            options.readOnly = *b;
        } else if (key == "failifmissing") {
            auto b = ParseBool(value);
            if (!b) return std::nullopt;
            options.failIfMissing = *b;
        } else if (key == "pooling") {
            // Accepted for strings written for pooling providers; one helper
            // holds one connection, so there is nothing to pool.
            if (!ParseBool(value)) return std::nullopt;
        } else if (key == "defaulttimeout") {
            int seconds = -1;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (ec != std::errc() || end != value.data() + value.size() || seconds < 0 || seconds > INT_MAX / 1000)
                return std::nullopt;
            options.busyTimeoutMs = seconds * 1000;
        } else {
            return std::nullopt;  // a typo must not quietly open something else
        }
    }
    // SQLite takes the name as a C string: a NUL byte would cut it to
    // another file's name.
    if (options.file.empty() || options.file.find('\0') != std::string::npos) return std::nullopt;
    return options;
}

SqLiteHelper::~SqLiteHelper() { Close(); }

bool SqLiteHelper::OpenDb(std::string_view connectionString) {
    if (dbConnection != nullptr) return false;
    try {
        auto options = ParseConnectionString(connectionString);
        if (!options) return false;
        int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
        if (options->readOnly) flags |= SQLITE_OPEN_READONLY;
        else flags |= SQLITE_OPEN_READWRITE | (options->failIfMissing ? 0 : SQLITE_OPEN_CREATE);
        sqlite3* db = nullptr;
        // Even a failed open hands back a handle that must be closed.
        if (sqlite3_open_v2(options->file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db);
            return false;
        }
        // The time-out first: the probe reads the file, and a briefly locked
        // save file is not a broken one.
        if (options->busyTimeoutMs > 0) sqlite3_busy_timeout(db, options->busyTimeoutMs);
        if (const int rc = Probe(db); rc != SQLITE_ROW) {
            if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
                engine::LogFormat(engine::LogLevel::Warning,
                                  "SqLiteHelper.OpenDb: {0} is locked by another connection (waited {1} s); not opened",
                                  options->file, options->busyTimeoutMs / 1000);
            sqlite3_close_v2(db);
            return false;
        }
        dbConnection = db;
        return true;
    } catch (const std::exception&) {
        dbConnection = nullptr;
        return false;
    }
}

void SqLiteHelper::Track(SqliteQueryResult& reader) {
    readers_.push_back(&reader);
    reader.owner_ = this;
}

std::unique_ptr<SqliteQueryResult> SqLiteHelper::ExecuteQuery(std::string sql) {
    if (dbConnection == nullptr) throw std::logic_error(kNoConnectionMessage);
    auto reader = std::make_unique<SqliteQueryResult>(dbConnection, std::move(sql));
    Track(*reader);
    return reader;
}

std::unique_ptr<SqliteQueryResult> SqLiteHelper::ExecuteQuery(BorrowedSql sql) {
    if (dbConnection == nullptr) throw std::logic_error(kNoConnectionMessage);
    auto reader = std::make_unique<SqliteQueryResult>(dbConnection, sql);
    Track(*reader);
    return reader;
}

namespace {
void Walk(SqliteQueryResult& reader, const std::function<void(IQueryResult&)>& readFunc) {
    while (reader.Read())
        if (readFunc) readFunc(reader);
}
}  // namespace

// The reader is a local: whatever leaves these functions, the reader is
// closed on the way out.
void SqLiteHelper::ExecuteQuery(std::string sql, const std::function<void(IQueryResult&)>& readFunc) {
    if (dbConnection == nullptr) throw std::logic_error(kNoConnectionMessage);
    SqliteQueryResult reader(dbConnection, std::move(sql));
    Track(reader);
    Walk(reader, readFunc);
}

void SqLiteHelper::ExecuteQuery(BorrowedSql sql, const std::function<void(IQueryResult&)>& readFunc) {
    if (dbConnection == nullptr) throw std::logic_error(kNoConnectionMessage);
    SqliteQueryResult reader(dbConnection, sql);
    Track(reader);
    Walk(reader, readFunc);
}

void SqLiteHelper::Close() {
    // Every reader is finalized first, so the connection really closes here.
    for (SqliteQueryResult* reader : std::exchange(readers_, {})) {
        reader->owner_ = nullptr;
        reader->Dispose();
    }
    if (dbConnection != nullptr) sqlite3_close_v2(std::exchange(dbConnection, nullptr));
}
