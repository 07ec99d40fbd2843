// The scripts' face of SqLiteHelper and IQueryResult.
//
// A read callback gets one row object per walk, a handle on the walk's
// reader that turns "gone" as soon as the callback returns, so a script that
// keeps it gets an error instead of a dangling reader. The walk itself calls
// the script function straight through the Lua API with the row object kept
// in a stack slot: per row that is one lua_pcall, no lookups.
//
// Rows also answer r[i] (the same as r:GetInt(i)): the bridge has no
// indexers, so the first walk in a state wraps the class's __index with one
// that sends integer keys to GetInt and everything else to the original.
#include "util/sqlite_bindings.h"

#include "script/bridge/registration.h"
#include "util/sq_lite_helper.h"

#include <memory>
#include <optional>
#include <string>

namespace {

struct RowSlot {
    IQueryResult* result = nullptr;
};

// The script value of a row: valid while its walk is on that row's callback.
struct QueryRow {
    QueryRow() = default;
    explicit QueryRow(IQueryResult* r) : slot(std::make_shared<RowSlot>(RowSlot{r})) {}
    std::shared_ptr<RowSlot> slot;
};

}  // namespace

template <>
struct script::HandleTraits<QueryRow> {
    using Object = IQueryResult;
    static IQueryResult* Get(const QueryRow& row) { return row.slot ? row.slot->result : nullptr; }
};

namespace {

constexpr const char* kIndexerMark = "__vireluneRowIndexer";

// __index for rows: upvalue 1 is the class's own __index (function or table).
int RowIndex(lua_State* L) {
    if (lua_isinteger(L, 2)) {
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_pushvalue(L, 1);
        lua_pushliteral(L, "GetInt");
        if (lua_type(L, -3) == LUA_TFUNCTION)
            lua_call(L, 2, 1);
        else
            lua_gettable(L, -3);
        if (lua_type(L, -1) == LUA_TFUNCTION) {
            lua_pushvalue(L, 1);
            lua_pushvalue(L, 2);
            lua_call(L, 2, 1);
            return 1;
        }
        lua_settop(L, 2);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    if (lua_type(L, -1) == LUA_TFUNCTION) {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        lua_call(L, 2, 1);
    } else if (lua_type(L, -1) == LUA_TTABLE) {
        lua_pushvalue(L, 2);
        lua_gettable(L, -2);
    } else {
        lua_pushnil(L);
    }
    return 1;
}

// Wraps the metatable's __index of the row object at `index` once.
void InstallRowIndexer(lua_State* L, int index) {
    if (!lua_getmetatable(L, index)) return;
    lua_pushstring(L, kIndexerMark);
    if (lua_rawget(L, -2) != LUA_TNIL) {
        lua_pop(L, 2);
        return;
    }
    lua_pop(L, 1);
    lua_pushliteral(L, "__index");
    lua_pushliteral(L, "__index");
    lua_rawget(L, -3);
    lua_pushcclosure(L, RowIndex, 1);
    lua_rawset(L, -3);
    lua_pushstring(L, kIndexerMark);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void ExecuteQuery(SqLiteHelper& helper, const std::string& sql, const std::optional<script::LuaFunction>& readFunc) {
    if (!readFunc || !readFunc->valid()) {
        helper.ExecuteQuery(sql, nullptr);
        return;
    }
    lua_State* L = readFunc->state();
    auto slot = std::make_shared<RowSlot>();
    // Whatever way the walk ends, the row object turns gone and the stack is
    // as it was.
    struct Restore {
        lua_State* L;
        int top;
        RowSlot& slot;
        ~Restore() {
            slot.result = nullptr;
            lua_settop(L, top);
        }
    } restore{L, lua_gettop(L), *slot};
    script::detail::EnsureStack(L, 5);
    int handler = script::detail::PushMessageHandler(L);
    int rowIndex = 0;
    helper.ExecuteQuery(sql, [&](IQueryResult& result) {
        slot->result = &result;
        if (rowIndex == 0) {
            QueryRow row;
            row.slot = slot;
            script::Push(L, row);
            rowIndex = lua_gettop(L);
            InstallRowIndexer(L, rowIndex);
        }
        readFunc->Push(L);
        lua_pushvalue(L, rowIndex);
        int status = lua_pcall(L, 1, 0, handler);
        slot->result = nullptr;
        if (status != LUA_OK) {
            // ThrowCallError wants the error right above the handler.
            lua_remove(L, rowIndex);
            rowIndex = 0;
            script::detail::ThrowCallError(L, handler, status);
        }
    });
}

}  // namespace

void RegisterSqliteBindings(script::Registry& r) {
    r.Class<SqLiteHelper>("SqLiteHelper", "One local SQLite database: open, run SQL, walk rows, close.")
        .Constructor<>("A helper with no database open.")
        .Method("OpenDb",
                "Opens the database a connection string names (\"Data Source=<file>\"); false when one is open "
                "already or it cannot be opened.",
                [](SqLiteHelper& h, std::string connectionString) { return h.OpenDb(connectionString); })
        .Method("ExecuteQuery",
                "Runs SQL text and calls readFunc(row) once per result row; errors of the SQL or of readFunc "
                "are raised after the reader is closed.",
                [](SqLiteHelper& h, std::string sql, std::optional<script::LuaFunction> readFunc) {
                    ExecuteQuery(h, sql, readFunc);
                })
        .Method("Close", "Closes the database; harmless when none is open.", [](SqLiteHelper& h) { h.Close(); })
        .Method("Dispose", "The same as Close.", [](SqLiteHelper& h) { h.Dispose(); });

    r.Class<IQueryResult>("IQueryResult",
                          "The current row in an ExecuteQuery callback, valid during that call only; r[i] is "
                          "r:GetInt(i).")
        .Method("GetInt", "Column index (from 0) as an integer: SQLite's CAST AS INTEGER, 0 for NULL.",
                [](IQueryResult& row, int index) { return row.GetInt(index); })
        .Method("GetString", "Column index (from 0) as a string; numbers in SQLite's text form, nil for NULL.",
                [](IQueryResult& row, int index) { return row.GetString(index); });
}
