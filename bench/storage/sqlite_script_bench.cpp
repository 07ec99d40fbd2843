// The SQLite gateway from Lua, against minimal C loops over the same file
// and the same Lua state:
//   Walk/Bridge     db:ExecuteQuery(sql, readFunc), readFunc reading two
//                   columns with r:GetInt(0), r:GetString(1)
//   Walk/CLoop      sqlite3_step, read the two columns, push them and
//                   lua_pcall a Lua function doing the same work with them
//   Walk/*Nop, *One the same with no column read, and with only GetInt(0)
//                   (or only the integer pushed): where the time goes
//   Insert/Bridge   100,000 db:ExecuteQuery("INSERT ...") in one transaction,
//                   the SQL text built in Lua per row
//   Insert/CLoop    the same texts prepared, stepped and finalized from C
//   Insert/CBound   one prepared statement, bound per row (for reference:
//                   the fastest way, which the script API does not offer)
#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"
#include "storage/storage_bindings.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Under callgrind, VIRELUNE_BENCH_ITERATIONS=N runs each benchmark exactly N
// iterations in one go, so two runs with different N give the cost of one
// iteration by difference, free of the set-up.
void FixedIterations(benchmark::internal::Benchmark* b) {
    if (const char* n = std::getenv("VIRELUNE_BENCH_ITERATIONS")) b->Iterations(std::atoll(n));
}

constexpr int kRows = 100000;
std::string dbPath;

struct Fixture {
    script::Registry registry;
    std::unique_ptr<script::LuaEnv> env;
    sqlite3* db = nullptr;

    Fixture() {
        script::RegisterStorageBindings(registry);
        script::LuaEnvOptions options;
        options.registry = &registry;
        env = std::make_unique<script::LuaEnv>(options);
        env->SetGlobal("dbPath", dbPath);
        env->DoString(R"lua(
            sum, len = 0, 0
            db = CS.SqLiteHelper()
            assert(db:OpenDb("Data Source=" .. dbPath))
            function readFunc(r) sum = sum + r:GetInt(0); len = len + #r:GetString(1) end
            function consume(id, name) sum = sum + id; len = len + #name end
            function walk() db:ExecuteQuery("SELECT id, name FROM t", readFunc) end
            function nop() end
            function walkNop() db:ExecuteQuery("SELECT id, name FROM t", nop) end
            function readOne(r) sum = sum + r:GetInt(0) end
            function walkOne() db:ExecuteQuery("SELECT id, name FROM t", readOne) end
            function consumeOne(id) sum = sum + id end
            function insert()
                db:ExecuteQuery("DELETE FROM t2")
                db:ExecuteQuery("BEGIN")
                for i = 1, 100000 do
                    db:ExecuteQuery("INSERT INTO t2 VALUES (" .. i .. ", 'name" .. i .. "')")
                end
                db:ExecuteQuery("COMMIT")
            end
        )lua");
        // The same flags as SqLiteHelper's connection, so that neither side pays
        // for locking the other does not.
        sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    }
    ~Fixture() { sqlite3_close_v2(db); }

    void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

Fixture& Get() {
    static Fixture fixture;
    return fixture;
}

void CallGlobal(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::abort();
    }
}

void Walk_Bridge(benchmark::State& state) {
    lua_State* L = Get().env->state();
    for (auto _ : state) CallGlobal(L, "walk");
    state.SetItemsProcessed(state.iterations() * kRows);
}

void Walk_BridgeNop(benchmark::State& state) {
    lua_State* L = Get().env->state();
    for (auto _ : state) CallGlobal(L, "walkNop");
}

void Walk_BridgeOne(benchmark::State& state) {
    lua_State* L = Get().env->state();
    for (auto _ : state) CallGlobal(L, "walkOne");
}

// The C loop pushing `columns` (0 or 1) integers to `function`.
void CLoop(benchmark::State& state, const char* function, int columns) {
    Fixture& f = Get();
    lua_State* L = f.env->state();
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(f.db, "SELECT id, name FROM t", -1, &stmt, nullptr);
        lua_getglobal(L, function);
        int fn = lua_gettop(L);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            lua_pushvalue(L, fn);
            if (columns > 0) lua_pushinteger(L, sqlite3_column_int64(stmt, 0));
            if (lua_pcall(L, columns, 0, 0) != LUA_OK) std::abort();
        }
        lua_settop(L, fn - 1);
        sqlite3_finalize(stmt);
    }
}

void Walk_CNop(benchmark::State& state) { CLoop(state, "nop", 0); }
void Walk_COne(benchmark::State& state) { CLoop(state, "consumeOne", 1); }

void Walk_CLoop(benchmark::State& state) {
    Fixture& f = Get();
    lua_State* L = f.env->state();
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(f.db, "SELECT id, name FROM t", -1, &stmt, nullptr);
        lua_getglobal(L, "consume");
        int fn = lua_gettop(L);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            lua_pushvalue(L, fn);
            lua_pushinteger(L, sqlite3_column_int64(stmt, 0));
            const unsigned char* text = sqlite3_column_text(stmt, 1);
            lua_pushlstring(L, reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(stmt, 1)));
            if (lua_pcall(L, 2, 0, 0) != LUA_OK) std::abort();
        }
        lua_settop(L, fn - 1);
        sqlite3_finalize(stmt);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void Insert_Bridge(benchmark::State& state) {
    lua_State* L = Get().env->state();
    for (auto _ : state) CallGlobal(L, "insert");
    state.SetItemsProcessed(state.iterations() * kRows);
}

void Insert_CLoop(benchmark::State& state) {
    Fixture& f = Get();
    for (auto _ : state) {
        f.Exec("DELETE FROM t2");
        f.Exec("BEGIN");
        char sql[96];
        for (int i = 1; i <= kRows; ++i) {
            std::snprintf(sql, sizeof sql, "INSERT INTO t2 VALUES (%d, 'name%d')", i, i);
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(f.db, sql, -1, &stmt, nullptr);
            if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
            sqlite3_finalize(stmt);
        }
        f.Exec("COMMIT");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void Insert_CBound(benchmark::State& state) {
    Fixture& f = Get();
    for (auto _ : state) {
        f.Exec("DELETE FROM t2");
        f.Exec("BEGIN");
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(f.db, "INSERT INTO t2 VALUES (?, ?)", -1, &stmt, nullptr);
        char name[32];
        for (int i = 1; i <= kRows; ++i) {
            int n = std::snprintf(name, sizeof name, "name%d", i);
            sqlite3_bind_int(stmt, 1, i);
            sqlite3_bind_text(stmt, 2, name, n, SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        f.Exec("COMMIT");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(Walk_Bridge)->Unit(benchmark::kMillisecond)->Apply(FixedIterations);
BENCHMARK(Walk_CLoop)->Unit(benchmark::kMillisecond)->Apply(FixedIterations);
BENCHMARK(Walk_BridgeNop)->Unit(benchmark::kMillisecond)->Apply(FixedIterations);
BENCHMARK(Walk_CNop)->Unit(benchmark::kMillisecond)->Apply(FixedIterations);
BENCHMARK(Walk_BridgeOne)->Unit(benchmark::kMillisecond)->Apply(FixedIterations);
BENCHMARK(Walk_COne)->Unit(benchmark::kMillisecond)->Apply(FixedIterations);
BENCHMARK(Insert_Bridge)->Unit(benchmark::kMillisecond)->Apply(FixedIterations);
BENCHMARK(Insert_CLoop)->Unit(benchmark::kMillisecond)->Apply(FixedIterations);
BENCHMARK(Insert_CBound)->Unit(benchmark::kMillisecond)->Apply(FixedIterations);

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/sqlite_script_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dbPath = std::string(tmpl) + "/bench.db";
    {
        sqlite3* db = nullptr;
        sqlite3_open(dbPath.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE t(id INTEGER, name TEXT); CREATE TABLE t2(id INTEGER, name TEXT); BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &stmt, nullptr);
        for (int i = 1; i <= kRows; ++i) {
            std::string name = "name" + std::to_string(i);
            sqlite3_bind_int(stmt, 1, i);
            sqlite3_bind_text(stmt, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Get().env->Dispose();
    std::filesystem::remove_all(tmpl);
    return 0;
}
