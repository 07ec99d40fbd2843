// Environments: running text, globals and tables, loaders and builtins,
// housekeeping and disposal.
#include "engine/log.h"
#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"
#include "script/script_failure.h"
#include "support/bare_lua_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using script::LuaEnv;
using script::LuaError;

TEST(BridgeEnv, RunsTextAndReturnsItsResults) {
    LuaEnv env(support::BareLuaEnv());
    auto results = env.DoString("return 1 + 2, 'x', nil, true");
    // The nil in third place counts as a result, so there are four values and true stays at index
    // 3.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].As<int>(), 3);
    EXPECT_EQ(results[1].As<std::string>(), "x");
    EXPECT_EQ(results[2].type(), LUA_TNIL);
    EXPECT_TRUE(results[3].As<bool>());
    EXPECT_EQ(env.Eval<std::string>("return string.rep('ab', 3)"), "ababab");
    // The standard libraries are there.
    EXPECT_EQ(env.Eval<std::string>("return table.concat({math.type(1), utf8.char(72), os.date('!%Y', 0)}, ',')"),
              "integer,H,1970");
}

TEST(BridgeEnv, ScriptErrorsBecomeHostErrorsWithTheScriptsMessage) {
    LuaEnv env(support::BareLuaEnv());
    try {
        env.DoString("local function inner() error('boom') end\ninner()", "chunk");
        FAIL() << "no error";
    } catch (const LuaError& e) {
        EXPECT_STREQ(e.what(), "[string \"chunk\"]:1: boom");
        EXPECT_NE(e.traceback().find("stack traceback:"), std::string::npos);
        EXPECT_NE(e.traceback().find("inner"), std::string::npos);
    }
    try {
        // This text fails to compile, so nothing runs. Only the position is compared, since the
        // rest of the message is the Lua parser's wording.
        env.DoString("this is not lua", "chunk");
        FAIL() << "no error";
    } catch (const LuaError& e) {
        EXPECT_NE(std::string(e.what()).find("[string \"chunk\"]:1:"), std::string::npos);
    }
    // A message with a NUL byte in it arrives whole, and the log line shows it.
    try {
        // The doubled backslash lets Lua, not C++, turn \0 into a zero byte. Level 0 tells error()
        // to add no position, so the message is exactly the given text.
        env.DoString("error('before\\0after', 0)");
        FAIL() << "no error";
    } catch (const LuaError& e) {
        // what() is a C string and would end at the zero byte, so the full message is compared: 6
        // + 1 + 5 = 12 bytes.
        EXPECT_EQ(e.message(), std::string("before\0after", 12));
        // In the log form the zero byte takes two characters, a backslash and a 0, so the part
        // compared is 6 + 2 + 5 + 2 = 15 characters long.
        EXPECT_EQ(DescribeScriptFailure(e).substr(0, 15), "before\\0after [");
    }
    // Error values that are not texts still give a message.
    try {
        // A table without __tostring has no text form, so the message names the value's type
        // instead.
        env.DoString("error({code = 1})");
        FAIL() << "no error";
    } catch (const LuaError& e) {
        EXPECT_STREQ(e.what(), "(error object is a table value)");
    }
    // The environment is still usable, its stack clean.
    EXPECT_EQ(env.Eval<int>("return 7"), 7);
    EXPECT_EQ(lua_gettop(env.state()), 0);
}

// Each value is checked twice where it matters: by script code after SetGlobal and by GetGlobal on
// the way back.
TEST(BridgeEnv, GlobalsRoundTripEveryConvertedKind) {
    LuaEnv env(support::BareLuaEnv());
    // The explicit length is needed because the literal holds a zero byte, where the usual
    // constructor would stop. The last byte, 255, is not valid UTF-8, so a text conversion would
    // show.
    const std::string binary("a\0b\xff", 4);
    env.SetGlobal("s", std::string("text"));
    // 2^62 has an exact double, so comparing values could not reveal a detour through float; the
    // math.type check in the script does that.
    env.SetGlobal("big", std::int64_t{1} << 62);
    // This is -(2^53 + 1), which no double can hold. Passing through a double would round it to
    // -9007199254740992 and the comparison would fail.
    env.SetGlobal("neg", std::int64_t{-9007199254740993});
    env.SetGlobal("d", 2.5);
    env.SetGlobal("b", true);
    env.SetGlobal("bytes", script::Bytes(binary.begin(), binary.end()));
    env.SetGlobal("list", std::vector<std::string>{"x", "y"});
    env.SetGlobal("dict", std::map<std::string, int>{{"one", 1}, {"two", 2}});
    EXPECT_TRUE(env.Eval<bool>(
        "return s == 'text' and big == 1 << 62 and math.type(big) == 'integer' and neg == -9007199254740993 "
        "and d == 2.5 and b == true and #bytes == 4 and bytes:byte(2) == 0 and bytes:byte(4) == 255 "
        "and list[1] == 'x' and list[2] == 'y' and #list == 2 and dict.one == 1 and dict.two == 2"));
    EXPECT_EQ(env.GetGlobal<std::int64_t>("big"), std::int64_t{1} << 62);
    EXPECT_EQ(env.GetGlobal<std::int64_t>("neg"), std::int64_t{-9007199254740993});
    EXPECT_EQ(env.GetGlobal<script::Bytes>("bytes"), script::Bytes(binary.begin(), binary.end()));
    EXPECT_EQ(env.GetGlobal<std::vector<std::string>>("list"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ((env.GetGlobal<std::map<std::string, int>>("dict")),
              (std::map<std::string, int>{{"one", 1}, {"two", 2}}));
    // An optional target turns nil into nullopt, while the plain string on the next line has no
    // way to express a missing value and throws.
    EXPECT_EQ(env.GetGlobal<std::optional<std::string>>("missing"), std::nullopt);
    EXPECT_THROW(env.GetGlobal<std::string>("missing"), script::ConversionError);
    EXPECT_EQ(lua_gettop(env.state()), 0);
}

TEST(BridgeEnv, NumbersConvertOnlyWhenTheyFit) {
    LuaEnv env(support::BareLuaEnv());
    struct Case {
        const char* script;
        bool fitsInt32;
    };
    // The first row tests both ends of the 32-bit range and one step past the top. A float is
    // accepted if it has no fraction, so 3.0 passes and 3.5 does not, and a text is accepted if it
    // reads as a number.
    const Case cases[] = {
        {"return 2147483647", true}, {"return -2147483648", true}, {"return 2147483648", false},
        {"return 3.0", true},        {"return 3.5", false},        {"return '12'", true},
        {"return 'x'", false},       {"return {}", false},         {"return nil", false},
    };
    for (const Case& c : cases) {
        // Running the script succeeds for every row; the range and type checks happen in As, so
        // only that call is expected to throw.
        auto r = env.DoString(c.script);
        if (c.fitsInt32) EXPECT_NO_THROW(r.at(0).As<int>()) << c.script;
        else EXPECT_THROW(r.at(0).As<int>(), script::ConversionError) << c.script;
    }
    // A negative number is refused for an unsigned type, not wrapped to 4294967295.
    EXPECT_THROW(env.Eval<std::uint32_t>("return -1"), script::ConversionError);
    // This is 2^64 - 1, above Lua's largest integer 2^63 - 1. Wrapped into a signed integer it
    // would reach the script as -1.
    env.SetGlobal("u", std::uint64_t{18446744073709551615u});
    EXPECT_EQ(env.Eval<std::string>("return math.type(u)"),
              "float");  // beyond the signed range: a float, never wrapped
}

TEST(BridgeEnv, DictionariesTakeTextKeysOnlyAndNameTheBadField) {
    LuaEnv env(support::BareLuaEnv());
    // The skipped entries hold texts that would convert without trouble, so it is the key's type
    // alone that leaves them out, and they raise no error.
    env.DoString("t = { a = 'x', [1] = 'skipped', [true] = 'skipped', b = 'y' }");
    EXPECT_EQ((env.GetGlobal<std::map<std::string, std::string>>("t")),
              (std::map<std::string, std::string>{{"a", "x"}, {"b", "y"}}));
    // Lua's traversal order is unspecified, so a may or may not be read before n; the error names
    // n either way.
    env.DoString("bad = { a = 'x', n = {} }");
    try {
        env.GetGlobal<std::map<std::string, std::string>>("bad");
        FAIL();
    } catch (const script::ConversionError& e) {
        EXPECT_STREQ(e.what(), "field 'n': string expected, got table");
    }
    // A huge text where a dictionary is expected is a plain conversion error.
    env.SetGlobal("huge", std::string(8 << 20, 'x'));
    EXPECT_THROW((env.GetGlobal<std::map<std::string, std::string>>("huge")), script::ConversionError);
    // The failed conversions above stop part way through reading a value, so this checks that they
    // also remove what they had pushed.
    EXPECT_EQ(lua_gettop(env.state()), 0);
}

TEST(BridgeEnv, NewTablesAreFilledByTheHostAndSeenByScripts) {
    LuaEnv env(support::BareLuaEnv());
    script::LuaTable t = env.NewTable();
    t.Set("name", std::string("App"));
    t.Set("count", 3);
    t.Set("flag", true);
    env.SetGlobal("param", t);
    EXPECT_TRUE(env.Eval<bool>("return param.name == 'App' and param.count == 3 and param.flag"));
    EXPECT_EQ(t.Get<int>("count"), 3);
    EXPECT_TRUE(t.Has("flag"));
    EXPECT_FALSE(t.Has("other"));
    // As with other optionals, nil reads as empty; the last line asks for an unset global to show
    // it.
    auto same = env.GetGlobal<std::optional<script::LuaTable>>("param");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->Get<std::string>("name"), "App");
    EXPECT_FALSE(env.GetGlobal<std::optional<script::LuaTable>>("nothing"));
}

TEST(BridgeEnv, LoadersFindModulesInOrderAndMayRenameThem) {
    LuaEnv env(support::BareLuaEnv());
    std::vector<std::string> asked;
    std::map<std::string, std::string> archive = {
        {"Hotfix/LuaHotfixMain", "return { where = 'slash', name = ... }"},
        {"Other", "return 'from the second loader'"},
    };
    // The loader takes the name by reference and may rewrite it. Returning nullopt means it does
    // not have the module, and the next loader is asked.
    env.AddLoader([&](std::string& name) -> std::optional<std::string> {
        // The name is recorded before it is rewritten, so asked holds the dotted form that the
        // count at the end looks for.
        asked.push_back(name);
        std::string slash = name;
        for (char& c : slash)
            if (c == '.') c = '/';
        auto it = archive.find(slash);
        // The archive does hold "Other", but this loader declines it so that the text can come
        // only from the second one, which proves the fall-through.
        if (it == archive.end() || slash == "Other") return std::nullopt;
        name = slash;
        return it->second;
    });
    env.AddLoader([&](std::string& name) -> std::optional<std::string> {
        if (name == "Other") return archive["Other"];
        return std::nullopt;
    });
    env.DoString("m = require 'Hotfix.LuaHotfixMain'");
    EXPECT_EQ(env.Eval<std::string>("return m.where"), "slash");
    EXPECT_EQ(env.Eval<std::string>("return m.name"), "Hotfix.LuaHotfixMain");  // require's own argument
    EXPECT_EQ(env.Eval<std::string>("return require 'Other'"), "from the second loader");
    // require caches: the loader is asked once per module.
    env.DoString("require 'Hotfix.LuaHotfixMain'");
    // The second require of this module is answered from Lua's table of loaded modules and adds no
    // entry, so the count stays at 1.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "Hotfix.LuaHotfixMain"), 1);
}

TEST(BridgeEnv, LoaderFailuresAreScriptErrorsWithAClearMessage) {
    LuaEnv env(support::BareLuaEnv());
    // The three outcomes differ: "broken" is found but does not compile, "throws" fails inside the
    // host, and any other name is simply not found.
    env.AddLoader([](std::string& name) -> std::optional<std::string> {
        if (name == "broken") return std::string("local x = = 1");
        if (name == "throws") throw std::runtime_error("archive unreadable");
        return std::nullopt;
    });
    // Returns the error text, or "no error" if the script succeeds, so that a missing error fails
    // the find checks below and does not pass unnoticed.
    auto message = [&](const char* script) {
        try {
            env.DoString(script);
        } catch (const LuaError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_NE(message("require 'broken'").find("error loading module 'broken' from the host loader"),
              std::string::npos);
    // A failed require stores nothing as loaded, so the loader is asked again and the same error
    // returns. The chunk is named after the module, which gives "broken:1:" without the [string
    // ...] form.
    EXPECT_NE(message("require 'broken'").find("broken:1:"), std::string::npos);
    EXPECT_NE(message("require 'throws'").find("host loader failed: archive unreadable"), std::string::npos);
    EXPECT_NE(message("require 'absent'").find("no host loader has 'absent'"), std::string::npos);
    EXPECT_EQ(env.Eval<int>("return 1"), 1);
}

// A module opener in Lua's C function form. Pushing the text moves the table to index -2,
// lua_setfield pops the text again, and the returned 1 hands the table on top to require.
int OpenTestModule(lua_State* L) {
    lua_newtable(L);
    lua_pushliteral(L, "opened");
    lua_setfield(L, -2, "state");
    return 1;
}

TEST(BridgeEnv, BuiltinsOpenOnRequire) {
    LuaEnv env(support::BareLuaEnv());
    env.AddBuiltin("protobuf.c", OpenTestModule);
    EXPECT_EQ(env.Eval<std::string>("return require('protobuf.c').state"), "opened");
    EXPECT_EQ(LuaEnv::FromState(env.state()), &env);
    // Found through the registry, whatever the script did to its globals.
    env.DoString("package = nil");
    env.AddBuiltin("other", OpenTestModule);
    // require is a global of its own and keeps its own reference to the package table, so clearing
    // the global name does not stop it.
    EXPECT_EQ(env.Eval<std::string>("return require('other').state"), "opened");
}

TEST(BridgeEnv, DisposeMakesEverythingInertAndIsIdempotent) {
    engine::LogCapture log;
    // Held by pointer so that the object can be destroyed at the end while the handle and the
    // table reference are still in scope.
    auto env = std::make_unique<LuaEnv>(support::BareLuaEnv());
    script::EnvHandle handle = env->handle();
    script::LuaTable t = env->NewTable();
    EXPECT_TRUE(handle.alive());
    EXPECT_EQ(handle.get(), env.get());
    env->Tick();
    env->Dispose();
    EXPECT_TRUE(env->disposed());
    EXPECT_FALSE(handle.alive());
    EXPECT_EQ(handle.get(), nullptr);
    EXPECT_EQ(env->state(), nullptr);
    EXPECT_FALSE(t.valid());
    // Unlike a late callback, which only warns, direct use of a disposed environment or of its
    // tables throws.
    EXPECT_THROW(env->DoString("return 1"), LuaError);
    EXPECT_THROW(t.Set("x", 1), LuaError);
    env->Tick();     // nothing
    env->Dispose();  // again: nothing
    env.reset();
    EXPECT_FALSE(handle.alive());
    EXPECT_FALSE(t.valid());  // releasing it after the environment is gone is safe
}

TEST(BridgeEnv, DisposingFromInsideACallClosesWhenTheCallReturns) {
    // A host function the script calls tears the environment down: the state
    // must not close under the running script.
    LuaEnv env(support::BareLuaEnv());
    // Dispose runs here while DoString is still on the call stack, so it can only mark the
    // environment; the state must close once the outermost call has returned.
    env.SetGlobal("teardown", std::function<void()>([&env] { env.Dispose(); }));
    // The statement after teardown() makes the script use its state again; closing at once would
    // have it run on freed memory.
    env.DoString("teardown() local after = 'still running' ");
    EXPECT_TRUE(env.disposed());
    EXPECT_EQ(env.state(), nullptr);
}

TEST(BridgeEnv, DestroyingTheEnvironmentFromInsideACallKeepsItsStateUntilTheCallReturns) {
    // The same teardown, but the LuaEnv object itself goes: what the running
    // script still uses (the host loaders, the core) must outlive it.
    auto env = std::make_unique<LuaEnv>(support::BareLuaEnv());
    env->AddLoader([](std::string& name) -> std::optional<std::string> {
        if (name == "late") return std::string("return 'loaded after teardown'");
        return std::nullopt;
    });
    std::string seen;
    env->SetGlobal("teardown", std::function<void()>([&env] { env.reset(); }));
    env->SetGlobal("note", std::function<void(std::string)>([&seen](std::string s) { seen = std::move(s); }));
    // env becomes null during the call, so the call starts from a plain pointer. That pointer
    // dangles as soon as the script has run teardown and must not be used afterwards.
    LuaEnv* raw = env.get();
    // After teardown the script still needs the loader for require and the host function behind
    // note, so both must stay alive although the LuaEnv that registered them is gone.
    raw->DoString("teardown() note(require 'late')");
    EXPECT_EQ(env, nullptr);
    EXPECT_EQ(seen, "loaded after teardown");
}

TEST(BridgeEnv, AFinalizerThatDisposesDuringTickClosesTheStateAfterTheStep) {
    LuaEnv env(support::BareLuaEnv());
    env.SetGlobal("teardown", std::function<void()>([&env] { env.Dispose(); }));
    // Stopping the automatic collector leaves the steps made by Tick to find the table, which is
    // garbage at once. The finalizer therefore calls Dispose from inside a collection step.
    env.DoString("collectgarbage('stop') setmetatable({}, { __gc = function() teardown() end })");
    // One step covers only part of a cycle, so it may take many ticks to reach the finalizer; the
    // limit turns a finalizer that does not run into a failed check, not an endless loop.
    for (int i = 0; i < 10000 && !env.disposed(); ++i) env.Tick();
    EXPECT_TRUE(env.disposed());
    EXPECT_EQ(env.state(), nullptr);
}

TEST(BridgeEnv, AnIndexFunctionThatDisposesWhileTheHostReadsATableClosesAfterTheRead) {
    LuaEnv env(support::BareLuaEnv());
    env.SetGlobal("teardown", std::function<void()>([&env] { env.Dispose(); }));
    // The table is empty, so reading x falls through to __index, and script code runs inside what
    // looks to the host like a plain read.
    auto t = env.Eval<script::LuaTable>(
        "return setmetatable({}, { __index = function(_, k) teardown() return 'value of ' .. k end })");
    // The result is still on the Lua stack when __index returns, so the state may close only after
    // Get has copied it into a host string.
    EXPECT_EQ(t.Get<std::string>("x"), "value of x");
    EXPECT_TRUE(env.disposed());
    EXPECT_EQ(env.state(), nullptr);
}

TEST(BridgeEnv, TickCollectsGarbageIncrementally) {
    LuaEnv env(support::BareLuaEnv());
    env.DoString("junk = {} for i = 1, 20000 do junk[i] = {i} end junk = nil");
    // Taken after the 20000 small tables became unreachable. Only a decrease is expected, because
    // how much each tick frees is the collector's matter.
    std::size_t before = env.MemoryInUse();
    for (int i = 0; i < 200; ++i) env.Tick();
    EXPECT_LT(env.MemoryInUse(), before);
}

TEST(BridgeEnv, LuaWarningsGoToTheLog) {
    engine::LogCapture log;
    LuaEnv env(support::BareLuaEnv());
    // Both arguments of the second warn are pieces of one message, so they must be joined into a
    // single log line.
    env.DoString("warn('@on') warn('one ', 'line')");
    EXPECT_TRUE(log.Has(engine::LogLevel::Warning, "Lua warning: one line"));
}

// warn("@off") and warn("@on") switch warnings as in Lua itself; a message
// in pieces is never a control message, and unknown controls are dropped.
TEST(BridgeEnv, WarningControlMessagesSwitchWarningsOffAndOn) {
    engine::LogCapture log;
    LuaEnv env(support::BareLuaEnv());
    env.DoString("warn('@off') warn('hidden') warn('@on') warn('shown') warn('@', 'pieces') warn('@unknown')");
    EXPECT_FALSE(log.Has(engine::LogLevel::Warning, "Lua warning: hidden"));
    EXPECT_TRUE(log.Has(engine::LogLevel::Warning, "Lua warning: shown"));
    EXPECT_TRUE(log.Has(engine::LogLevel::Warning, "Lua warning: @pieces"));
    // Two entries, "shown" and "@pieces", show that the control messages themselves, "@unknown"
    // included, leave no line of their own.
    EXPECT_EQ(log.texts(engine::LogLevel::Warning).size(), 2u);
}

// Returns the message of a failing require, or "no error" when it succeeds. The name is pasted
// between single quotes, so it must not contain a quote or a backslash.
std::string RequireError(LuaEnv& env, const std::string& module) {
    try {
        env.DoString("require '" + module + "'");
    } catch (const LuaError& e) {
        return e.what();
    }
    return "no error";
}

// Modules come from the host loaders only: a module file on package.path
// (the working directory, LUA_PATH) is not found unless the host opts in.
TEST(BridgeEnv, LuasFileSearchersAreOffUnlessAskedFor) {
    // The directory is declared before both environments, so it still exists whenever either of
    // them could look for the file.
    support::TempDir dir;
    dir.WriteFile("onDisk.lua", "return 'from disk'");
    // Lua puts the module name in place of the question mark, so "onDisk" would lead straight to
    // the file just written.
    const std::string setPath = "package.path = '" + dir.str() + "/?.lua'";

    LuaEnv plain(support::BareLuaEnv());
    plain.DoString(setPath);
    const std::string message = RequireError(plain, "onDisk");
    EXPECT_NE(message.find("module 'onDisk' not found"), std::string::npos) << message;
    // Lua's file searchers list each path they tried in the error, so the directory's absence from
    // the message shows that none of them ran.
    EXPECT_EQ(message.find(dir.str()), std::string::npos) << "searched the disk: " << message;
    // Standard Lua installs four searchers, and three of them look for files.
    EXPECT_EQ(plain.Eval<int>("return #package.searchers"), 2);
    // Nor is the C searcher's own door: a shared library by path.
    EXPECT_EQ(plain.Eval<std::string>(
                  "local f, msg, where = package.loadlib('libc.so.6', 'puts') return tostring(f) .. ' ' .. where"),
              "nil absent");

    auto options = support::BareLuaEnv();
    options.fileSearchers = true;
    LuaEnv optedIn(options);
    optedIn.DoString(setPath);
    EXPECT_EQ(optedIn.Eval<std::string>("return require 'onDisk'"), "from disk");
    // With "*" loadlib only links the library and returns true, while a failure returns nil, so
    // "boolean" means that the real function ran.
    EXPECT_EQ(optedIn.Eval<std::string>("return type(package.loadlib('libc.so.6', '*'))"), "boolean");
}

// The host blocks SIGINT and SIGTERM in its threads to read them in one
// place; a program a script starts must not inherit that, or it ignores
// them: here a shell's own kill of its child would wait out the sleep.
TEST(BridgeEnv, ProgramsScriptsStartBeginWithNoSignalBlocked) {
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    // The mask in force before the test is kept in saved and put back at the end, so that later
    // tests in this process do not run with these signals blocked.
    pthread_sigmask(SIG_BLOCK, &block, &saved);
    LuaEnv env(support::BareLuaEnv());
    const auto start = std::chrono::steady_clock::now();
    // A shell reports a child killed by a signal as 128 plus its number: 128 + 15 for SIGTERM is
    // 143. With the signal blocked, sleep would run its 5 seconds and give 0.
    EXPECT_EQ(env.Eval<std::string>("local f = io.popen('sleep 5 & kill -TERM $!; wait $!; echo $?') "
                                    "local out = f:read('l') f:close() return out"),
              "143");
    // The shell itself ends normally and passes on the status of its wait, so Lua says "exit" and
    // not "signal".
    EXPECT_EQ(env.Eval<std::string>("local ok, how, code = os.execute('sleep 5 & kill -TERM $!; wait $!') "
                                    "return how .. ' ' .. code"),
              "exit 143");
    // One ignored signal already costs 5 seconds, so the limit of 4 catches a failure in either
    // command.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // The host's own mask is as it was.
    sigset_t now;
    // With a null new set the call changes nothing and only reads the current mask, whatever its
    // first argument is.
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_TRUE(sigismember(&now, SIGTERM));
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// A missing module's message has one line per searcher (no blank ones), and
// a loader can say where it looked.
TEST(BridgeEnv, AMissingModuleNamesWhereEachLoaderLooked) {
    LuaEnv env(support::BareLuaEnv());
    // The optional second function supplies this loader's line in the message. The loader below
    // has none and gets the default "no host loader has" line.
    env.AddLoader([](std::string&) { return std::optional<std::string>(); },
                  [](const std::string& name) { return "not in the code archive a.zip (" + name + ")"; });
    env.AddLoader([](std::string&) { return std::optional<std::string>(); });
    const std::string message = RequireError(env, "Gone.Module");
    // A searcher that contributes an empty text would show up as a line holding only a tab, or as
    // two line breaks in a row.
    EXPECT_EQ(message.find("\n\t\n"), std::string::npos) << message;
    EXPECT_EQ(message.find("\n\n"), std::string::npos) << message;
    EXPECT_NE(message.find("\n\tnot in the code archive a.zip (Gone.Module)\n\tno host loader has 'Gone.Module'"),
              std::string::npos)
        << message;
}

// Code archives may hold precompiled modules; text handed to DoString must
// still be source.
TEST(BridgeEnv, LoadersMayHandInPrecompiledModulesButDoStringTakesSourceOnly) {
    LuaEnv env(support::BareLuaEnv());
    // string.dump gives the binary form of the compiled function, which can contain zero bytes, so
    // it is carried as a std::string with its length.
    const auto compiled = env.Eval<std::string>("return string.dump(load('return 6 * 7'))");
    env.AddLoader([&](std::string& name) -> std::optional<std::string> {
        if (name == "compiled") return compiled;
        return std::nullopt;
    });
    EXPECT_EQ(env.Eval<int>("return require 'compiled'"), 42);
    try {
        // The same bytes that require accepted are refused here, and the message is checked so
        // that an unrelated error does not count as the refusal.
        env.DoString(compiled);
        ADD_FAILURE() << "bytecode ran through DoString";
    } catch (const LuaError& e) {
        EXPECT_NE(std::string(e.what()).find("binary chunk"), std::string::npos) << e.what();
    }
}

}  // namespace
