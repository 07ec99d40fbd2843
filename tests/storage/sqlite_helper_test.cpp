// SqLiteHelper and SqliteQueryResult from C++: the connection-string reader,
// opening and closing, walking rows, and what the column readers make of
// each SQLite type.
#include "storage/sq_lite_helper.h"

#include <gtest/gtest.h>

#include "engine/log.h"
#include "support/temp_dir.h"
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Exercises SqLiteHelper on files in a temporary directory made for each test and on in-memory
// databases. Connection strings are checked alone and then through OpenDb; after that ExecuteQuery
// either hands rows to a callback or returns a result stepped with Read. The error tests separate
// std::logic_error, for use without a connection or a current row, from SqliteError, for SQL that
// fails. Tests that end a walk by an error then drop the table, which works only if no reader is
// still open.
class SqliteTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::string Conn(const std::string& name) const { return "Data Source=" + Path(name); }

    // Every row as "a|b|..." texts ("NULL" for NULL).
    std::vector<std::string> Rows(SqLiteHelper& db, const std::string& sql, int columns) {
        std::vector<std::string> rows;
        db.ExecuteQuery(sql, [&](IQueryResult& r) {
            std::string row;
            // A NULL column becomes the word NULL, so the row (1, NULL) gives 1|NULL; a column
            // holding that word as text would look the same.
            for (int i = 0; i < columns; ++i) row += (i ? "|" : "") + r.GetString(i).value_or("NULL");
            rows.push_back(row);
        });
        return rows;
    }

    // A database "a.db" with table t(v) holding 1, 2, 3.
    void OpenWithThreeRows(SqLiteHelper& db) {
        // A failing ASSERT returns from this helper only, so the calling test would carry on
        // without its table.
        ASSERT_TRUE(db.OpenDb(Conn("a.db")));
        db.ExecuteQuery("CREATE TABLE t(v); INSERT INTO t VALUES (1),(2),(3)", nullptr);
    }

    support::TempDir tempDir_;
    // A reference into tempDir_, which must therefore be declared first.
    const fs::path& dir_ = tempDir_.path();
};

// The defaults are what the parser must give when a key is absent, so a row spells out only what
// differs. For a rejected string only ok is compared.
struct ParseCase {
    const char* text;
    bool ok;
    std::string file = {};
    bool readOnly = false;
    bool failIfMissing = false;
    int busyTimeoutMs = 0;
};

TEST(SqliteConnectionString, KeysValuesAndRejects) {
    const ParseCase cases[] = {
        {"Data Source=game.db", true, "game.db"},
        {"  data source =  game.db  ;", true, "game.db"},
        {"DataSource=a.db;Version=3", true, "a.db"},
        {"URI=file:/data/a.db", true, "/data/a.db"},
        {"Uri=file:///data/a.db", true, "/data/a.db"},
        {"Uri=/data/a.db", true, "/data/a.db"},
        {"Data Source=\"dir;with=odd\"\"chars.db\"", true, "dir;with=odd\"chars.db"},
        {"Data Source='it''s.db' ; Read Only=True", true, "it's.db", true},
        {"Data Source=:memory:;;", true, ":memory:"},
        {"Data Source=a.db;ReadOnly=no;FailIfMissing=yes;Pooling=False", true, "a.db", false, true},
        {"Data Source=a.db;Default Timeout=5", true, "a.db", false, false, 5000},
        {"", false},
        {"Version=3", false},  // names no file
        {"Data Source=", false},
        {"Data Source=a.db;Version=2", false},
        {"Data Source=a.db;Journal Mode=WAL", false},  // not understood: never silently ignored
        {"Data Source=a.db;Read Only=maybe", false},
        {"Data Source=a.db;Default Timeout=-1", false},
        {"Data Source=\"a.db", false},  // unterminated quote
        {"Data Source=\"a.db\" x", false},
        {"a.db", false},  // a bare word
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto options = SqLiteHelper::ParseConnectionString(c.text);
        ASSERT_EQ(options.has_value(), c.ok);
        if (!options) continue;
        EXPECT_EQ(options->file, c.file);
        EXPECT_EQ(options->readOnly, c.readOnly);
        EXPECT_EQ(options->failIfMissing, c.failIfMissing);
        EXPECT_EQ(options->busyTimeoutMs, c.busyTimeoutMs);
    }
}

TEST_F(SqliteTest, OpenDbGivesFalseForWhatIsNoDatabase) {
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before OpenDb sees it.
    std::ofstream(Path("notes.txt")) << "this is not a database, only some words in a file\n";
    fs::create_directory(Path("folder"));
    // The last string needs the constructor that takes a length: a plain literal would end at the
    // NUL byte and leave a valid path to cut.db.
    const std::string cases[] = {
        "Read Only=true",                 // names no file
        "Data Source=" + Path("folder"),  // a directory
        Conn("notes.txt"),                // not a database
        Conn("missing.db") + ";FailIfMissing=true",
        Conn("missing.db") + ";Read Only=true",
        "Data Source=" + Path("no/such/dir/a.db"),
        "Data Source=x.db;Bogus=1",
        Conn("cut.db") + std::string("\0x", 2),  // SQLite would open cut.db
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        SqLiteHelper db;
        EXPECT_FALSE(db.OpenDb(c));
        EXPECT_FALSE(db.IsOpen());
        EXPECT_THROW(db.ExecuteQuery("SELECT 1", nullptr), std::logic_error);
    }
    // SQLite can create a missing file when it opens one, so a refused open must also leave
    // nothing behind on disk.
    EXPECT_FALSE(fs::exists(Path("missing.db")));
    EXPECT_FALSE(fs::exists(Path("cut.db")));
}

// Another process holds the file's exclusive lock for a moment, as a second
// copy of the game writing its save would. The open waits up to its
// "Default Timeout" and fails, with a line saying why, only past it.
TEST_F(SqliteTest, OpenDbWaitsForALockUpToItsTimeOut) {
    {
        SqLiteHelper db;
        OpenWithThreeRows(db);
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SqLiteHelper holder;
        if (!holder.OpenDb(Conn("a.db"))) _exit(1);
        holder.ExecuteQuery("BEGIN EXCLUSIVE", nullptr);
        (void)!::write(ready[1], "x", 1);
        ::usleep(400 * 1000);
        _exit(0);  // the lock goes with the process
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    {
        engine::LogCapture capture;
        SqLiteHelper db;
        EXPECT_FALSE(db.OpenDb(Conn("a.db"))) << "no time-out: the lock fails the open at once";
        EXPECT_EQ(capture.texts(engine::LogLevel::Warning),
                  std::vector<std::string>{"SqLiteHelper.OpenDb: " + Path("a.db") +
                                           " is locked by another connection (waited 0 s); not opened"});
    }
    SqLiteHelper db;
    EXPECT_TRUE(db.OpenDb(Conn("a.db") + ";Default Timeout=10"));
    EXPECT_EQ(Rows(db, "SELECT count(*) FROM t", 1), std::vector<std::string>{"3"});
    int status = 0;
    waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(SqliteTest, ExecuteQueryWithoutConnectionFailsClearly) {
    SqLiteHelper db;
    try {
        db.ExecuteQuery("SELECT 1", [](IQueryResult&) {});
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), SqLiteHelper::kNoConnectionMessage);
    }
}

TEST_F(SqliteTest, SecondOpenKeepsTheFirstConnectionAndCloseIsIdempotent) {
    SqLiteHelper db;
    ASSERT_TRUE(db.OpenDb(Conn("first.db")));
    db.ExecuteQuery("CREATE TABLE t(v); INSERT INTO t VALUES (1)", nullptr);
    EXPECT_FALSE(db.OpenDb(Conn("second.db")));
    EXPECT_EQ(Rows(db, "SELECT v FROM t", 1), std::vector<std::string>{"1"});
    EXPECT_FALSE(fs::exists(Path("second.db")));

    db.Close();
    db.Close();
    EXPECT_FALSE(db.IsOpen());
    ASSERT_TRUE(db.OpenDb(Conn("second.db")));
    EXPECT_THROW(db.ExecuteQuery("SELECT v FROM t", nullptr), SqliteError);  // another file now
    db.Dispose();
    ASSERT_TRUE(db.OpenDb("Uri=file:" + Path("first.db") + ";Read Only=true"));
    EXPECT_EQ(Rows(db, "SELECT v FROM t", 1), std::vector<std::string>{"1"});
    EXPECT_THROW(db.ExecuteQuery("INSERT INTO t VALUES (2)", nullptr), SqliteError);
}

// Statements without rows add nothing to a walk: after the fourth insert the count row 4|n comes
// first, then 9|z. The last text is built with its length, 13 characters, one NUL and 13 more
// making 27, so that the second SELECT really reaches ExecuteQuery.
TEST_F(SqliteTest, RowsArriveInOrderAndStatementsWithoutRowsCallNothing) {
    SqLiteHelper db;
    ASSERT_TRUE(db.OpenDb(Conn("a.db")));
    int calls = 0;
    db.ExecuteQuery("CREATE TABLE t(id INTEGER, name TEXT)", [&](IQueryResult&) { ++calls; });
    db.ExecuteQuery("INSERT INTO t VALUES (3,'c'),(1,'a'),(2,'b')", [&](IQueryResult&) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Rows(db, "SELECT id, name FROM t ORDER BY id", 2), (std::vector<std::string>{"1|a", "2|b", "3|c"}));
    // Every statement of a text runs; the rows of each arrive in turn.
    EXPECT_EQ(Rows(db, "INSERT INTO t VALUES (4,'d'); SELECT count(*), 'n' FROM t; /* done */ SELECT 9, 'z';", 2),
              (std::vector<std::string>{"4|n", "9|z"}));
    // A NUL byte ends the text; what follows it is not run (nor looped on).
    EXPECT_EQ(Rows(db, std::string("SELECT 5, 'e'\0SELECT 6, 'f'", 27), 2), std::vector<std::string>{"5|e"});
}

TEST_F(SqliteTest, SqlErrorsRaiseAndLeaveNothingOpen) {
    SqLiteHelper db;
    ASSERT_TRUE(db.OpenDb(Conn("a.db")));
    db.ExecuteQuery("CREATE TABLE t(v UNIQUE); INSERT INTO t VALUES (1)", nullptr);
    // These fail at different points: the syntax error and the missing table when the statement is
    // prepared, the repeated 1 when the insert runs against UNIQUE, and the last only in its
    // second statement.
    const char* bad[] = {"SELEC 1", "SELECT * FROM missing", "INSERT INTO t VALUES (1)", "SELECT 1; SELEC 2"};
    for (const char* sql : bad) {
        SCOPED_TRACE(sql);
        EXPECT_THROW(db.ExecuteQuery(sql, nullptr), SqliteError);
    }
    // A reader left open would keep the table locked against DROP.
    EXPECT_NO_THROW(db.ExecuteQuery("DROP TABLE t", nullptr));
}

TEST_F(SqliteTest, ErrorInReadFuncOnSecondRowClosesTheReaderAndPropagates) {
    SqLiteHelper db;
    OpenWithThreeRows(db);
    int calls = 0;
    EXPECT_THROW(db.ExecuteQuery("SELECT v FROM t",
                                 [&](IQueryResult& r) {
                                     // Throws while the reader stands on row two of three, so the
                                     // count of 2 below proves that the third row is not
                                     // delivered.
                                     if (++calls == 2) throw std::runtime_error("script failed");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(calls, 2);
    EXPECT_NO_THROW(db.ExecuteQuery("DROP TABLE t", nullptr));
}

TEST_F(SqliteTest, ClosingInsideReadFuncEndsTheWalk) {
    SqLiteHelper db;
    OpenWithThreeRows(db);
    int calls = 0;
    db.ExecuteQuery("SELECT v FROM t", [&](IQueryResult& r) {
        ++calls;
        db.Close();
        // With the connection closed under it, the current row must refuse reads instead of
        // touching a finished statement.
        EXPECT_THROW(r.GetInt(0), std::logic_error);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(db.IsOpen());
}

TEST_F(SqliteTest, ColumnReadersOnEveryType) {
    SqLiteHelper db;
    ASSERT_TRUE(db.OpenDb("Data Source=:memory:"));
    struct Case {
        const char* expr;
        int64_t asInt;
        std::optional<std::string> asText;
    };
    // Reals are cut toward zero, so -3.9 gives -3 and not -4, and 1e30 is held at INT64_MAX. Text
    // gives its leading digits, 12 for '12abc', or 0 if it has none. The blob read as text keeps
    // all three bytes, including the NUL in the middle.
    const Case cases[] = {
        {"NULL", 0, std::nullopt},
        {"42", 42, "42"},
        {"-9223372036854775808", INT64_MIN, "-9223372036854775808"},
        {"3.9", 3, "3.9"},
        {"-3.9", -3, "-3.9"},
        {"1e30", INT64_MAX, "1.0e+30"},
        {"'17'", 17, "17"},
        {"'12abc'", 12, "12abc"},
        {"'abc'", 0, "abc"},
        {"''", 0, ""},
        {"x'610062'", 0, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        int rows = 0;
        db.ExecuteQuery(std::string("SELECT ") + c.expr, [&](IQueryResult& r) {
            ++rows;
            EXPECT_EQ(r.GetInt(0), c.asInt);
            EXPECT_EQ(r[0], r.GetInt(0));
            EXPECT_EQ(r.GetString(0), c.asText);
            EXPECT_EQ(r.GetInt(0), c.asInt);  // reading as text does not change the integer
        });
        // Without this count, a callback that was never called would let the case pass unchecked.
        EXPECT_EQ(rows, 1);
    }
}

TEST_F(SqliteTest, ColumnIndexOutsideTheRowAndResultAfterItsRows) {
    SqLiteHelper db;
    ASSERT_TRUE(db.OpenDb("Data Source=:memory:"));
    db.ExecuteQuery("SELECT 1, 2", [](IQueryResult& r) {
        EXPECT_THROW(r.GetInt(2), std::out_of_range);
        EXPECT_THROW(r.GetString(-1), std::out_of_range);
        EXPECT_EQ(r.GetInt(1), 2);
    });
    // Without a callback the caller steps the result itself, and columns can be read only while
    // the latest Read has given true.
    auto result = db.ExecuteQuery("SELECT 1");
    EXPECT_THROW(result->GetInt(0), std::logic_error);  // before the first Read
    ASSERT_TRUE(result->Read());
    EXPECT_EQ(result->GetInt(0), 1);
    EXPECT_FALSE(result->Read());
    // Once the rows are finished Read must keep giving false; a bare sqlite3_step would start the
    // statement over and return the row again.
    EXPECT_FALSE(result->Read());
    EXPECT_THROW(result->GetInt(0), std::logic_error);
    result->Dispose();
    EXPECT_FALSE(result->Read());
}

}  // namespace
