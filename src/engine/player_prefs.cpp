// Preferences in SQLite. Each write is one auto-committed statement, with
// synchronous=FULL in WAL mode, so it is on disk when the call returns.
#include "engine/player_prefs.h"

#include "engine/engine.h"

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

namespace engine {

namespace {
// These numbers are stored in the kind column, so changing one would make the typed getters miss
// rows already on disk. 0 stays unused because Get takes it to mean any kind.
enum Kind { kInt = 1, kFloat = 2, kString = 3 };
}

// Owns the connection and three statements that are prepared once and reused by every call. Each
// use resets its statement before binding, since SQLite refuses to bind while a statement is
// part-way through a step.
struct PreferenceStore::Impl {
    sqlite3* db = nullptr;
    sqlite3_stmt* put = nullptr;
    sqlite3_stmt* get = nullptr;
    sqlite3_stmt* del = nullptr;

    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error("preferences: " + what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
    }
    void Exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            // SQLite allocated the message, so it is copied and freed before the throw leaves the
            // function.
            std::string text = message ? message : "";
            sqlite3_free(message);
            throw std::runtime_error(std::string("preferences: ") + text);
        }
    }
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) Fail("prepare");
        return stmt;
    }
    // Also runs when the store's constructor throws half-way, as impl_ is complete by then;
    // finalizing a null statement does nothing. The statements go first, because close_v2 keeps
    // the connection open until they are finalized.
    ~Impl() {
        sqlite3_finalize(put);
        sqlite3_finalize(get);
        sqlite3_finalize(del);
        if (db) sqlite3_close_v2(db);
    }

    // Runs `put` with the key bound; the caller binds kind and value.
    void Put(const std::string& key, int kind, const std::function<void(sqlite3_stmt*)>& bindValue) {
        sqlite3_reset(put);
        sqlite3_bind_text(put, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(put, 2, kind);
        bindValue(put);
        // The result is kept before the reset, which ends the statement on success and failure
        // alike, so a failed write does not leave it active.
        int rc = sqlite3_step(put);
        sqlite3_reset(put);
        if (rc != SQLITE_DONE) Fail("write");
    }

    // Finds the row; calls read(stmt) when it holds the wanted kind.
    template <typename R>
    std::optional<R> Get(const std::string& key, int kind, R (*read)(sqlite3_stmt*)) const {
        sqlite3_reset(get);
        sqlite3_bind_text(get, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        std::optional<R> out;
        int rc = sqlite3_step(get);
        if (rc == SQLITE_ROW) {
            // A row of another kind counts as absent: after SetInt("a", 5), GetFloat("a") finds
            // kind 1, wants 2 and returns nothing.
            if (kind == 0 || sqlite3_column_int(get, 0) == kind) out = read(get);
        } else if (rc != SQLITE_DONE) {
            // Fail throws, so the reset below would be skipped on this path.
            sqlite3_reset(get);
            Fail("read");
        }
        // Ends the read. Column pointers die here, so `read` must have copied what it needs into
        // `out`.
        sqlite3_reset(get);
        return out;
    }
};

PreferenceStore::PreferenceStore(const std::string& path) : path_(path), impl_(std::make_unique<Impl>()) {
    std::error_code ec;
    auto dir = std::filesystem::path(path).parent_path();
    // The error code is not checked here: a directory that could not be made shows up as a failed
    // open below. A bare file name has no parent and skips this.
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    // SQLite normally hands back a handle even when opening fails, which lets Fail quote its
    // message and Impl's destructor close it.
    if (sqlite3_open_v2(path.c_str(), &impl_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
        impl_->Fail("cannot open " + path);
    // Waits up to 2000 ms for a lock held by another connection before a statement reports busy.
    sqlite3_busy_timeout(impl_->db, 2000);
    impl_->Exec("PRAGMA journal_mode=WAL");
    impl_->Exec("PRAGMA synchronous=FULL");
    // The value column has no declared type, so SQLite stores integers, doubles and text as bound,
    // without converting them. The table must exist before the statements below can be prepared.
    impl_->Exec("CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value)");
    // The key is the primary key, so writing a key again replaces its kind and value together;
    // SetInt followed by SetString leaves one row of kind 3.
    impl_->put = impl_->Prepare("INSERT OR REPLACE INTO prefs (key, kind, value) VALUES (?1, ?2, ?3)");
    impl_->get = impl_->Prepare("SELECT kind, value FROM prefs WHERE key = ?1");
    impl_->del = impl_->Prepare("DELETE FROM prefs WHERE key = ?1");
}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
PreferenceStore::~PreferenceStore() = default;

void PreferenceStore::SetInt(const std::string& key, int value) {
    impl_->Put(key, kInt, [&](sqlite3_stmt* s) { sqlite3_bind_int(s, 3, value); });
}

std::optional<int> PreferenceStore::GetInt(const std::string& key) const {
    return impl_->Get<int>(key, kInt, [](sqlite3_stmt* s) { return sqlite3_column_int(s, 1); });
}

void PreferenceStore::SetFloat(const std::string& key, float value) {
    // Widening a float to double is exact, so the cast back in GetFloat returns the same finite
    // value.
    impl_->Put(key, kFloat, [&](sqlite3_stmt* s) { sqlite3_bind_double(s, 3, value); });
}

std::optional<float> PreferenceStore::GetFloat(const std::string& key) const {
    return impl_->Get<float>(key, kFloat,
                             [](sqlite3_stmt* s) { return static_cast<float>(sqlite3_column_double(s, 1)); });
}

void PreferenceStore::SetString(const std::string& key, const std::string& value) {
    impl_->Put(key, kString, [&](sqlite3_stmt* s) {
        sqlite3_bind_text(s, 3, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    });
}

std::optional<std::string> PreferenceStore::GetString(const std::string& key) const {
    return impl_->Get<std::string>(key, kString, [](sqlite3_stmt* s) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        // The byte count is asked for after column_text, so it is the length of that UTF-8 text,
        // and a NUL inside it does not cut the string short. Null text comes with length 0.
        return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 1)));
    });
}

bool PreferenceStore::HasKey(const std::string& key) const {
    // Kind 0 matches a row of any type, and the constant 1 only marks that a row was found.
    return impl_->Get<int>(key, 0, [](sqlite3_stmt*) { return 1; }).has_value();
}

void PreferenceStore::DeleteKey(const std::string& key) {
    sqlite3_reset(impl_->del);
    sqlite3_bind_text(impl_->del, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(impl_->del);
    sqlite3_reset(impl_->del);
    // Deleting a key that does not exist also ends in SQLITE_DONE, so it is no error.
    if (rc != SQLITE_DONE) impl_->Fail("delete");
}

// Empties the table but keeps it, so the prepared statements stay usable.
void PreferenceStore::DeleteAll() { impl_->Exec("DELETE FROM prefs"); }

void PlayerPrefs::SetInt(const std::string& key, int value) { Engine::Require().preferences().SetInt(key, value); }
int PlayerPrefs::GetInt(const std::string& key, int defaultValue) {
    // The default covers both a missing key and one holding another type, as the store returns
    // nothing for either.
    return Engine::Require().preferences().GetInt(key).value_or(defaultValue);
}
void PlayerPrefs::SetFloat(const std::string& key, float value) {
    Engine::Require().preferences().SetFloat(key, value);
}
float PlayerPrefs::GetFloat(const std::string& key, float defaultValue) {
    return Engine::Require().preferences().GetFloat(key).value_or(defaultValue);
}
void PlayerPrefs::SetString(const std::string& key, const std::string& value) {
    Engine::Require().preferences().SetString(key, value);
}
std::string PlayerPrefs::GetString(const std::string& key, const std::string& defaultValue) {
    return Engine::Require().preferences().GetString(key).value_or(defaultValue);
}
bool PlayerPrefs::HasKey(const std::string& key) { return Engine::Require().preferences().HasKey(key); }
void PlayerPrefs::DeleteKey(const std::string& key) { Engine::Require().preferences().DeleteKey(key); }
void PlayerPrefs::DeleteAll() { Engine::Require().preferences().DeleteAll(); }

}  // namespace engine
