// SqLiteHelper and IQueryResult as the scripts see them: walking rows
// through a Lua callback, errors raised on either side reaching the script
// with the reader closed, and the row object going stale after its call.
#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"
#include "storage/storage_bindings.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the storage bindings from Lua. SetUp leaves an open SqLiteHelper in the global db and its
// file's path in dbPath; the tests evaluate chunks that share these globals and return one value
// to compare in C++. The table holds three rows, the last with a NULL name. Callbacks that fail,
// close the database, query again or yield are followed through to what the script sees.
class SqliteScriptTest : public ::testing::Test {
protected:
    SqliteScriptTest() {
        script::RegisterStorageBindings(registry_);
        script::LuaEnvOptions options;
        // Only a pointer is passed, so registry_ is declared before env_ and is therefore
        // destroyed after it.
        options.registry = &registry_;
        env_ = std::make_unique<script::LuaEnv>(options);
    }
    void SetUp() override {
        env_->SetGlobal("dbPath", (dir_ / "game.db").string());
        env_->DoString(R"lua(
            db = CS.SqLiteHelper()
            assert(db:OpenDb("Data Source=" .. dbPath))
            db:ExecuteQuery("CREATE TABLE t(id INTEGER, name TEXT)")
            db:ExecuteQuery("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, NULL)")
        )lua");
    }
    // tempDir_ is declared after env_ and would be destroyed first, so the environment is disposed
    // here while the database's directory still exists.
    void TearDown() override { env_->Dispose(); }

    template <typename T>
    T Eval(const std::string& code) {
        return env_->Eval<T>(code);
    }

    script::Registry registry_;
    std::unique_ptr<script::LuaEnv> env_;
    support::TempDir tempDir_;
    const fs::path& dir_ = tempDir_.path();
};

TEST_F(SqliteScriptTest, WalksRowsInOrderReadingColumnsAndTheIndexer) {
    // The NULL name reaches Lua as nil, which tostring turns into the last pair, 3=nil.
    EXPECT_EQ(Eval<std::string>(R"lua(
        local seen = {}
        db:ExecuteQuery("SELECT id, name FROM t ORDER BY id", function(r)
            assert(r[0] == r:GetInt(0))
            seen[#seen + 1] = r:GetInt(0) .. "=" .. tostring(r:GetString(1))
        end)
        return table.concat(seen, ",")
    )lua"),
              "1=one,2=two,3=nil");
    EXPECT_EQ(Eval<int>(R"lua(
        local calls = 0
        db:ExecuteQuery("UPDATE t SET name = 'x' WHERE id = 99", function() calls = calls + 1 end)
        return calls
    )lua"),
              0);
    // The row answers numbers as integers and keeps its other members.
    EXPECT_EQ(Eval<std::string>(R"lua(
        local out
        db:ExecuteQuery("SELECT 7, '8'", function(r) out = math.type(r[0]) .. r:GetString(0) .. r[1] end)
        return out
    )lua"),
              "integer78");
}

TEST_F(SqliteScriptTest, ErrorInReadFuncOnTheSecondRowStopsTheWalkAndReachesTheScript) {
    // In the expected text the first 2 counts the calls and the last is the id of the second row.
    // The 5 is the line of the error call within the chunk, where the empty rest of the opening
    // line counts as 1, so adding a script line above it changes the result.
    EXPECT_EQ(Eval<std::string>(R"lua(
        local calls = 0
        local ok, err = pcall(db.ExecuteQuery, db, "SELECT id FROM t ORDER BY id", function(r)
            calls = calls + 1
            if calls == 2 then error("bad row " .. r:GetInt(0)) end
        end)
        assert(not ok)
        -- a reader left open would keep the table locked against DROP
        db:ExecuteQuery("DROP TABLE t")
        return calls .. ":" .. tostring(err)
    )lua"),
              "2:[string \"chunk\"]:5: bad row 2");
}

TEST_F(SqliteScriptTest, SqlErrorsAndMissingConnectionAreScriptErrors) {
    EXPECT_EQ(Eval<std::string>(R"lua(
        local ok, err = pcall(db.ExecuteQuery, db, "SELECT * FROM missing", function() end)
        return tostring(ok) .. " " .. err
    )lua"),
              "false no such table: missing");
    EXPECT_EQ(Eval<std::string>(R"lua(
        local fresh = CS.SqLiteHelper()
        local ok, err = pcall(fresh.ExecuteQuery, fresh, "SELECT 1", function() end)
        return tostring(ok) .. " " .. err
    )lua"),
              "false SqLiteHelper.ExecuteQuery: no open database (call OpenDb first)");
    // 42 is not callable, so the call must fail although the SQL is valid. The extra parentheses
    // keep only pcall's first result, the success flag.
    EXPECT_FALSE(Eval<bool>(R"lua(return (pcall(db.ExecuteQuery, db, "SELECT 1", 42)))lua"));
}

TEST_F(SqliteScriptTest, RowKeptPastItsCallFailsSafely) {
    // The variable kept holds the row object after the walk has ended. Both ways to read a column
    // must then raise an error, giving one false each.
    EXPECT_EQ(Eval<std::string>(R"lua(
        local kept
        db:ExecuteQuery("SELECT id FROM t", function(r) kept = r end)
        local ok1 = pcall(function() return kept:GetInt(0) end)
        local ok2 = pcall(function() return kept[0] end)
        return tostring(ok1) .. tostring(ok2)
    )lua"),
              "falsefalse");
}

TEST_F(SqliteScriptTest, OpenTwiceCloseTwiceAndReopen) {
    // The order matters: the refused second open must leave the three rows reachable, the query
    // after Close must fail, and Dispose must end the read-only connection before the last OpenDb
    // can return true.
    EXPECT_TRUE(Eval<bool>(R"lua(
        assert(db:OpenDb("Data Source=:memory:") == false)   -- keeps the first
        local n = 0
        db:ExecuteQuery("SELECT id FROM t", function() n = n + 1 end)
        assert(n == 3)
        db:Close()
        db:Close()
        assert(not pcall(db.ExecuteQuery, db, "SELECT 1"))
        assert(db:OpenDb("Uri=file:" .. dbPath .. ";Read Only=True"))
        db:Dispose()
        return db:OpenDb("Data Source=" .. dbPath)
    )lua"));
    EXPECT_FALSE(Eval<bool>(R"lua(return CS.SqLiteHelper():OpenDb("Version=3"))lua"));
}

TEST_F(SqliteScriptTest, CallbackMayQueryAgainAndMayClose) {
    // For id 2 the inner query counts the rows with id up to 2 and adds 2:2. The walk that closes
    // the database comes last, since db has no connection afterwards; its count is 1 although the
    // table has three rows.
    EXPECT_EQ(Eval<std::string>(R"lua(
        local out = {}
        db:ExecuteQuery("SELECT id FROM t ORDER BY id", function(r)
            local id = r:GetInt(0)
            db:ExecuteQuery("SELECT count(*) FROM t WHERE id <= " .. id, function(c)
                out[#out + 1] = id .. ":" .. c[0]
            end)
            -- the outer row is still current after the inner walk
            assert(r:GetInt(0) == id)
        end)
        local calls = 0
        db:ExecuteQuery("SELECT id FROM t", function() calls = calls + 1; db:Close() end)
        return table.concat(out, ",") .. " " .. calls
    )lua"),
              "1:1,2:2,3:3 1");
}

TEST_F(SqliteScriptTest, WalkFromACoroutineAndAYieldingCallback) {
    // The first walk runs wholly inside a coroutine and adds 1 + 2 + 3 = 6. In the second the
    // callback tries to yield out of the native ExecuteQuery call, which ends in an error, so
    // resume gives false and a message that mentions yield.
    EXPECT_EQ(Eval<std::string>(R"lua(
        local n = 0
        coroutine.wrap(function()
            db:ExecuteQuery("SELECT id FROM t", function(r) n = n + r[0] end)
        end)()
        local co = coroutine.create(function()
            db:ExecuteQuery("SELECT id FROM t", function() coroutine.yield() end)
        end)
        local ok, err = coroutine.resume(co)
        db:ExecuteQuery("DROP TABLE t")  -- the failed walk left no reader open
        return n .. " " .. tostring(ok) .. " " .. tostring(err:find("yield") ~= nil)
    )lua"),
              "6 false true");
}

}  // namespace
