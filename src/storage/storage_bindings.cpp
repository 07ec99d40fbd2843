// The scripts' face of SqLiteHelper and IQueryResult.
//
// Rows are what a walk does a hundred thousand times, so the row a read
// callback receives is a light object of its own rather than a bridge-boxed
// one: a plain table whose GetInt and GetString are C closures reading the
// walk's current row directly, with a metatable that answers r[i] (the same
// as r:GetInt(i)) and names it "IQueryResult". r:GetInt(i) is then one table
// lookup and one C call. One row object serves a whole walk; it points at the
// walk through a slot that is cleared after each callback, so a row kept past
// its call raises an error instead of reading a closed reader. The walk
// itself calls the script function straight through the Lua API with the row
// kept in a stack slot (see WalkRows).
//
// IQueryResult is also registered with the bridge, for the reference and for
// host code that hands one to a script; its members are the same.
#include "storage/storage_bindings.h"

#include "script/bridge/registration.h"
#include "storage/sq_lite_helper.h"

#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <optional>
#include <string>
#include <utility>

namespace {

struct RowSlot {
    SqliteQueryResult* result = nullptr;  // set only while the row's callback runs
};

const char kSlotKey = 0;          // row[&kSlotKey] = the row's RowSlot userdata
const char kRowMetatableKey = 0;  // registry[&kRowMetatableKey] = the rows' metatable

// Why a column read failed, as a Lua error: a bad index argument first, then
// a row used outside its callback, then an index outside the row.
[[gnu::noinline]] int ColumnFailure(lua_State* L, RowSlot* slot) {
    lua_Integer index = luaL_checkinteger(L, 2);  // raises the usual message
    SqliteQueryResult* result = slot ? slot->result : nullptr;
    if (result == nullptr || result->CurrentRow() == nullptr)
        return luaL_error(L, "IQueryResult used outside its ExecuteQuery callback");
    return luaL_error(L, "column index %I out of range (the row has %d columns)", index, result->CurrentWidth());
}

// The current row and the column index argument at 2, or a Lua error. The
// row functions below keep no C++ object alive where a Lua error may be
// raised, and read the columns with SqliteQueryResult's own readers, so they
// mean what GetInt and GetString mean. Inlined: a walk reads columns a few
// hundred thousand times, and the checks are a few compares.
[[gnu::always_inline]] inline int CheckColumn(lua_State* L, RowSlot* slot, sqlite3_stmt** row) {
    int isInteger = 0;
    lua_Integer index = lua_tointegerx(L, 2, &isInteger);
    SqliteQueryResult* result = slot->result;
    if (isInteger && result != nullptr) [[likely]] {
        sqlite3_stmt* current = result->CurrentRow();
        if (current != nullptr && index >= 0 && index < result->CurrentWidth()) [[likely]] {
            *row = current;
            return int(index);
        }
    }
    return ColumnFailure(L, slot);
}

int PushInt(lua_State* L, RowSlot* slot) {
    sqlite3_stmt* row = nullptr;
    int index = CheckColumn(L, slot, &row);
    lua_pushinteger(L, SqliteQueryResult::ColumnInt(row, index));
    return 1;
}

int PushText(lua_State* L, RowSlot* slot) {
    sqlite3_stmt* row = nullptr;
    int index = CheckColumn(L, slot, &row);
    std::optional<std::string_view> text;
    bool outOfMemory = false;
    try {
        text = SqliteQueryResult::ColumnText(row, index);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    if (outOfMemory) return luaL_error(L, "not enough memory");
    if (text) lua_pushlstring(L, text->data(), text->size());
    else lua_pushnil(L);
    return 1;
}

// r:GetInt(i), r:GetString(i). Upvalue 1: the row's RowSlot.
int RowGetInt(lua_State* L) { return PushInt(L, static_cast<RowSlot*>(lua_touserdata(L, lua_upvalueindex(1)))); }
int RowGetString(lua_State* L) { return PushText(L, static_cast<RowSlot*>(lua_touserdata(L, lua_upvalueindex(1)))); }

// r[i]: __index of rows, reached only for keys the row table lacks.
int RowIndex(lua_State* L) {
    if (!lua_isinteger(L, 2)) {
        lua_pushnil(L);
        return 1;
    }
    lua_rawgetp(L, 1, &kSlotKey);
    auto* slot = static_cast<RowSlot*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (slot == nullptr) return ColumnFailure(L, slot);
    return PushInt(L, slot);
}

int RowNewIndex(lua_State* L) { return luaL_error(L, "IQueryResult is read-only"); }

int RowToString(lua_State* L) {
    lua_pushfstring(L, "IQueryResult: %p", lua_topointer(L, 1));
    return 1;
}

void PushRowMetatable(lua_State* L) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kRowMetatableKey) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 5);
    lua_pushcfunction(L, RowIndex);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, RowNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, RowToString);
    lua_setfield(L, -2, "__tostring");
    lua_pushliteral(L, "IQueryResult");
    lua_setfield(L, -2, "__name");
    lua_pushliteral(L, "IQueryResult");
    lua_setfield(L, -2, "__metatable");  // getmetatable(r) gives the name, not the table
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kRowMetatableKey);
}

// A new row object for one walk on top of the stack, and its slot: a
// userdata of its own, so that a row kept by a script still finds it (empty)
// after the walk.
RowSlot* PushRow(lua_State* L) {
    auto* slot = new (lua_newuserdatauv(L, sizeof(RowSlot), 0)) RowSlot{};
    int slotIndex = lua_gettop(L);
    lua_createtable(L, 0, 3);
    lua_pushvalue(L, slotIndex);
    lua_pushcclosure(L, RowGetInt, 1);
    lua_setfield(L, -2, "GetInt");
    lua_pushvalue(L, slotIndex);
    lua_pushcclosure(L, RowGetString, 1);
    lua_setfield(L, -2, "GetString");
    lua_pushvalue(L, slotIndex);
    lua_rawsetp(L, -2, &kSlotKey);
    PushRowMetatable(L);
    lua_setmetatable(L, -2);
    lua_remove(L, slotIndex);
    return slot;
}

// One walk, shared by the C++ frame that owns the reader and the Lua-called
// loop that runs the callbacks.
struct Walk {
    SqliteQueryResult* reader;
    RowSlot* slot;
    std::exception_ptr error;  // a failure of the reader, rethrown by the owner
};

bool NextRow(Walk& walk) noexcept {
    try {
        return walk.reader->Read();
    } catch (...) {
        walk.error = std::current_exception();
        return false;
    }
}

// The loop, run as one protected call: (walk, readFunc, row). Calling the
// script per row without a protected call of its own saves a setjmp per row;
// a script error unwinds to the one protected call, crossing only this C
// function, which holds no C++ object (the reader's errors are caught in
// NextRow and carried out in the Walk).
int WalkRows(lua_State* L) {
    auto* walk = static_cast<Walk*>(lua_touserdata(L, 1));
    while (NextRow(*walk)) {
        walk->slot->result = walk->reader;
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_call(L, 1, 0);
        walk->slot->result = nullptr;
    }
    return 0;
}

void ExecuteQuery(SqLiteHelper& helper, BorrowedSql sql, const std::optional<script::LuaFunction>& readFunc) {
    if (!readFunc || !readFunc->valid()) {
        helper.ExecuteQuery(sql, nullptr);
        return;
    }
    // SQL errors raise here, before any row; the reader is closed whatever
    // way this function is left (and by Close, should a callback close the
    // database).
    std::unique_ptr<SqliteQueryResult> reader = helper.ExecuteQuery(sql);
    lua_State* L = readFunc->state();
    script::detail::EnsureStack(L, 8);
    int top = lua_gettop(L);
    int handler = script::detail::PushMessageHandler(L);
    lua_pushcfunction(L, WalkRows);
    Walk walk{reader.get(), nullptr, nullptr};
    lua_pushlightuserdata(L, &walk);
    readFunc->Push(L);
    walk.slot = PushRow(L);
    // Whatever way the walk ends, the row turns stale and the stack is as it
    // was (the slot stays alive as long as the row object does).
    struct Restore {
        lua_State* L;
        int top;
        RowSlot* slot;
        ~Restore() {
            slot->result = nullptr;
            lua_settop(L, top);
        }
    } restore{L, top, walk.slot};
    int status = lua_pcall(L, 3, 0, handler);
    if (status != LUA_OK) script::detail::ThrowCallError(L, handler, status);
    if (walk.error) std::rethrow_exception(walk.error);
}

}  // namespace

// The SQL argument, read in place: the script's string stays in its stack
// slot for the whole bound call, and a Lua string always ends in a NUL byte.
// A number is taken as its text, as for any string parameter, written out
// by the bridge (no Lua string is made for it, so no memory error can be
// raised here).
namespace {
struct SqlText {
    std::string_view text;  // the script's string, in place
    std::string number;     // a number given for the text, written out
    bool isNumber = false;
    BorrowedSql sql() const { return BorrowedSql{isNumber ? std::string_view(number) : text}; }
};
}  // namespace

template <>
struct script::Convert<SqlText> {
    static SqlText Check(lua_State* L, int i) {
        int t = lua_type(L, i);
        if (t == LUA_TNUMBER) return SqlText{{}, detail::NumberText(L, i), true};
        if (t != LUA_TSTRING) detail::ThrowExpected(L, i, "string");
        size_t n = 0;
        const char* s = lua_tolstring(L, i, &n);
        return SqlText{std::string_view(s, n), {}, false};
    }
    static std::string TypeName() { return "string"; }
};

void script::RegisterStorageBindings(script::Registry& r) {
    r.Class<SqLiteHelper>("SqLiteHelper", "One local SQLite database: open, run SQL, walk rows, close.")
        .Constructor<>("A helper with no database open.")
        .Method("OpenDb",
                "Opens the database a connection string names (\"Data Source=<file>\"); false when one is open "
                "already or it cannot be opened.",
                [](SqLiteHelper& h, std::string connectionString) { return h.OpenDb(connectionString); })
        .Method("ExecuteQuery",
                "Runs SQL text and calls readFunc(row) once per result row; errors of the SQL or of readFunc "
                "are raised after the reader is closed.",
                [](SqLiteHelper& h, const SqlText& sql, std::optional<script::LuaFunction> readFunc) {
                    ExecuteQuery(h, sql.sql(), readFunc);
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
