// What scripts reach of the engine stand-in: scene objects by name and the
// components scripts may attach to them, the game clock, the log, the
// application and key input. Names follow the engine's
// own (CS.engine.GameObject, CS.engine.Time, CS.engine.Debug, ...).
#include "script/engine_bindings.h"

#include "engine/application.h"
#include "engine/behaviour.h"
#include "engine/game_object.h"
#include "engine/input.h"
#include "engine/log.h"
#include "engine/time.h"
#include "script/bridge/component_factories.h"
#include "script/bridge/engine_handle.h"
#include "script/bridge/registration.h"

#include <stdexcept>
#include <string>

namespace {

using engine::GameObject;
using GameObjectHandle = engine::Handle<GameObject>;

// Scripts write key names as text ("Escape", "Return").
engine::KeyCode KeyFromName(const std::string& name) {
    // The table is built once, on the first call, and holds pointers to string literals, so
    // nothing in it needs freeing. Its rows decide which keys a script can name: a further
    // engine::KeyCode value stays out of reach of the Input bindings until it has a row here.
    static const std::pair<const char*, engine::KeyCode> kKeys[] = {
        {"None", engine::KeyCode::None},
        {"Escape", engine::KeyCode::Escape},
        {"Return", engine::KeyCode::Return},
        {"Space", engine::KeyCode::Space},
        {"Backspace", engine::KeyCode::Backspace},
        {"Tab", engine::KeyCode::Tab},
        {"Menu", engine::KeyCode::Menu},
        {"UpArrow", engine::KeyCode::UpArrow},
        {"DownArrow", engine::KeyCode::DownArrow},
        {"LeftArrow", engine::KeyCode::LeftArrow},
        {"RightArrow", engine::KeyCode::RightArrow},
    };
    // Compares the text, not the pointers, and minds case: "Escape" matches the second row, while
    // "escape" matches none and falls through to the throw.
    for (const auto& [n, k] : kKeys)
        if (name == n) return k;
    // Throwing instead of returning KeyCode::None keeps a misspelt name from looking like a key
    // that is simply not pressed. "None" itself is in the table and is accepted.
    throw std::invalid_argument("unknown key name '" + name + "'");
}

// The factory of a component class scripts may attach, or a clear error.
const script::ComponentFactory& RequireComponentFactory(const std::string& name) {
    // A null result means the name is unknown. The caller gets a reference to the registered
    // factory, and AddComponent and GetComponent put its address into their result, so the factory
    // has to outlive those results.
    if (const auto* f = script::FindComponentFactory(name)) return *f;
    // Reached only when the lookup failed. The separator goes before each name except the first,
    // so the names A and B give "A, B"; with no names the message says "none".
    std::string known;
    for (const auto& n : script::ComponentFactoryNames()) known += (known.empty() ? "" : ", ") + n;
    throw std::invalid_argument("unknown component class '" + name +
                                "' (scripts can add: " + (known.empty() ? "none" : known) + ")");
}

// Stops exceptions here because DebugLog calls it from a raw Lua function, and a C++ exception
// must not unwind through Lua's own frames. The price is that a failing log line is dropped
// silently. The length is passed along, so text with zero bytes inside is not cut short.
void LogNoexcept(engine::LogLevel level, const char* text, size_t length) noexcept {
    try {
        engine::Log(level, std::string_view(text, length));
    } catch (...) {}
}

// Debug.Log and friends take any values (tostring'ed, like print). They are
// raw functions: luaL_tolstring may run a script __tostring that raises, so
// the texts are built before any C++ object lives on this frame.
template <engine::LogLevel Level>
int DebugLog(lua_State* L) {
    // The count is taken before anything is pushed. The arguments stay at 1 to n, and their
    // converted copies go to n+1 to 2n, which the index sums below rely on.
    int n = lua_gettop(L);
    luaL_checkstack(L, n + 2, "too many values to log");
    for (int i = 1; i <= n; ++i) luaL_tolstring(L, i, nullptr);
    // Without arguments there is no copy to read, and 2 * n - 1 would be -1. The empty string
    // gives lua_tolstring something to find on top, so a bare Log() still logs a line.
    if (n == 0) lua_pushliteral(L, "");
    else {
        // Join the converted copies with tabs: push separators between them.
        for (int i = n - 1; i >= 1; --i) {
            // Working from the last gap to the first keeps the lower positions unmoved. With n = 3
            // the copies lie at 4, 5 and 6: i = 2 puts a tab at 6, between the second and third,
            // then i = 1 puts one at 5, between the first and second.
            lua_pushliteral(L, "\t");
            lua_insert(L, n + i + 1);
        }
        // There are now n copies and n - 1 tabs, five pieces for n = 3, and the concat replaces
        // them with one string. For n = 1 the loop added nothing and the single copy stays as it
        // is.
        lua_concat(L, 2 * n - 1);
    }
    // The characters belong to the Lua string on top of the stack, so it must stay there until
    // LogNoexcept has returned. Nothing is popped by hand: returning 0 tells Lua there are no
    // results, and it discards the rest.
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    LogNoexcept(Level, s, len);
    return 0;
}

}  // namespace

// No lambda here captures anything, so the bindings keep no state of their own and work on the
// object passed in or on the engine's static functions. Parameters that may be nil are taken as
// handles or optionals instead of references. Bad names are reported by throwing from the helpers
// above, except in the Debug functions, which are raw and must not throw.
void script::RegisterEngineBindings(Registry& r) {
    r.Class<GameObject>("engine.GameObject", "A named scene object; a destroyed one fails on use.")
        .Factory("A new active object at the scene root with the given name.",
                 [](std::string name) { return GameObject::Create(std::move(name)); })
        .Static("Create", "A new active object at the scene root with the given name.",
                [](std::string name) { return GameObject::Create(std::move(name)); })
        .Static("Find", "The first active object with that name, or nil.",
                [](std::string name) { return GameObject::Find(name); })
        .Static("FindIncludingInactive", "The first object with that name, active or not, or nil.",
                [](std::string name) { return GameObject::FindIncludingInactive(name); })
        .Static("Destroy", "Destroys the object at the end of the frame (nil and gone objects are ignored).",
                [](std::optional<GameObjectHandle> h) {
                    // Nil arrives as an empty optional and is skipped. The handle is passed on
                    // without Require(), unlike in DontDestroyOnLoad below, so an object that is
                    // already gone is not turned into an error here.
                    if (h) engine::Object::Destroy(*h);
                })
        .Static("DontDestroyOnLoad", "Marks the object (and its children) to survive scene loads.",
                [](GameObjectHandle h) { engine::Object::DontDestroyOnLoad(h.Require()); })
        .Static("IsAlive", "False for nil or an object that has been destroyed.",
                [](script::LuaRef v) {
                    // Taking a LuaRef instead of a handle lets a script ask about a value of any
                    // type, since no conversion can fail before this body runs. A reference
                    // without a state has no stack to push on and counts as not alive.
                    lua_State* L = v.state();
                    if (!L) return false;
                    v.Push(L);
                    // Stays false when Check rejects the value with a ConversionError, so asking
                    // about a number, for example, answers false and raises nothing.
                    bool alive = false;
                    try {
                        alive = script::Check<GameObjectHandle>(L, -1).alive();
                    } catch (const ConversionError&) {}
                    // Runs whether the conversion succeeded or was refused, and so balances the
                    // Push above.
                    lua_pop(L, 1);
                    return alive;
                })
        .Property(
            "name", "The object's name.", [](const GameObject& o) { return o.name(); },
            [](GameObject& o, std::string n) { o.SetName(std::move(n)); })
        .Property("activeSelf", "The object's own active flag.", [](const GameObject& o) { return o.activeSelf(); })
        .Property("activeInHierarchy", "Active, with all its parents.",
                  [](const GameObject& o) { return o.activeInHierarchy(); })
        .Property("isDestroyPending", "Destroy() was called; the object goes at the end of the frame.",
                  [](const GameObject& o) { return o.isDestroyPending(); })
        .Property(
            "parent", "The parent object, or nil at the root.", [](const GameObject& o) { return o.parent(); },
            [](GameObject& o, GameObjectHandle p) { o.SetParent(p); })
        .Method("SetActive", "Activates or deactivates the object.", [](GameObject& o, bool a) { o.SetActive(a); })
        .Method("SetParent", "Moves the object under another (nil: to the root).",
                [](GameObject& o, GameObjectHandle p) { o.SetParent(p); })
        .Method("GetInstanceID", "A number unique for the life of the process.",
                [](const GameObject& o) { return static_cast<std::int64_t>(o.GetInstanceID()); })
        .Method("GetChildren", "The object's children, in order.", [](const GameObject& o) { return o.children(); })
        .Method("AddComponent",
                "Attaches a new component of the named class (\"HelperUpdate\", \"Delay\", ...) and returns it.",
                [](GameObject& o, const std::string& className) {
                    // The lookup comes first, so an unknown class name throws before the object
                    // has been changed.
                    const auto& f = RequireComponentFactory(className);
                    // The flag is true for a component just attached and false in GetComponent for
                    // one that was looked up; keep the two apart when changing either.
                    return script::NamedComponent{&f, f.add(o), true};
                })
        .Method("GetComponent", "The object's first component of the named class, or nil.",
                [](const GameObject& o, const std::string& className) {
                    // An unknown class name is an error here too, so nil has one meaning: the
                    // class exists but the object has no such component.
                    const auto& f = RequireComponentFactory(className);
                    return script::NamedComponent{&f, f.get(o), false};
                });

    // What every attachable component shares; a component whose object is
    // gone fails on use, like the object.
    r.Class<engine::Component>("engine.Component", "A part attached to one scene object.")
        .Property("gameObject", "The object it is attached to.",
                  [](const engine::Component& c) { return c.gameObject().handle(); });
    // Component, registered just above, is named as the base, which is why gameObject is not bound
    // a second time.
    r.Class<engine::Behaviour>("engine.Behaviour", "A component the engine calls each frame.")
        .Base<engine::Component>()
        .Property(
            "enabled", "Whether the engine calls it (start, updates).",
            [](const engine::Behaviour& b) { return b.enabled(); },
            [](engine::Behaviour& b, bool e) { b.SetEnabled(e); })
        .Property("isActiveAndEnabled", "Enabled, and its object active in the scene.",
                  [](const engine::Behaviour& b) { return b.isActiveAndEnabled(); });

    // An empty type that gives the registry a class to hang static members on. Inside this
    // function plain Time now means this struct, so the lambdas must write engine::Time in full;
    // the same goes for Debug, Application and Input below.
    struct Time {};
    // The clock values have getters and no setters. Real time is read as a double because a float
    // has 24 significant bits: after 131072 seconds, about 36 hours, its steps would be 1/64
    // second. targetFrameRate is the exception with a setter, and it goes to engine::Application,
    // so it is the same setting as the one on engine.Application.
    r.Class<Time>("engine.Time", "The game clock.")
        .StaticProperty("time", "Seconds of game time at the start of this frame.", [] { return engine::Time::time(); })
        .StaticProperty("deltaTime", "Seconds between the previous frame and this one.",
                        [] { return engine::Time::deltaTime(); })
        .StaticProperty("fixedDeltaTime", "Seconds of game time per physics step.",
                        [] { return engine::Time::fixedDeltaTime(); })
        .StaticProperty("frameCount", "Frames begun so far.", [] { return engine::Time::frameCount(); })
        .StaticProperty("realtimeSinceStartup", "Seconds of real time since the engine started.",
                        [] { return engine::Time::realtimeSinceStartupAsDouble(); })
        .StaticProperty(
            "targetFrameRate", "Frames per second the real-time mode paces to (-1: 60).",
            [] { return engine::Application::targetFrameRate(); },
            [](int fps) { engine::Application::SetTargetFrameRate(fps); });

    struct Debug {};
    // The level is a template argument because a plain Lua C function has no parameter to carry
    // it; each instantiation is a separate function.
    r.Class<Debug>("engine.Debug", "The engine's log.")
        .Raw("Log", "(any...) Logs the values, tab-separated, at info level.", DebugLog<engine::LogLevel::Info>)
        .Raw("LogWarning", "(any...) Logs the values at warning level.", DebugLog<engine::LogLevel::Warning>)
        .Raw("LogError", "(any...) Logs the values at error level.", DebugLog<engine::LogLevel::Error>);

    struct Application {};
    // The language is turned from the engine's enum into its name, so scripts compare text, not
    // numbers. Of the properties here, targetFrameRate alone can be written.
    r.Class<Application>("engine.Application", "The application: paths, flags, frame rate, quitting.")
        .StaticProperty("streamingAssetsPath", "The packaged (read-only) content directory.",
                        [] { return engine::Application::streamingAssetsPath(); })
        .StaticProperty("persistentDataPath", "The persistent, writable data directory.",
                        [] { return engine::Application::persistentDataPath(); })
        .StaticProperty("temporaryCachePath", "The temporary cache directory.",
                        [] { return engine::Application::temporaryCachePath(); })
        .StaticProperty("dataPath", "The application's own data directory.",
                        [] { return engine::Application::dataPath(); })
        .StaticProperty("isEditor", "Running inside the development editor.",
                        [] { return engine::Application::isEditor(); })
        .StaticProperty("isPlaying", "The engine is running.", [] { return engine::Application::isPlaying(); })
        .StaticProperty("isPaused", "Between a pause and the matching resume.",
                        [] { return engine::Application::isPaused(); })
        .StaticProperty("systemLanguage", "The device language's name (\"English\", \"ChineseSimplified\").",
                        [] { return std::string(engine::SystemLanguageName(engine::Application::systemLanguage())); })
        .StaticProperty(
            "targetFrameRate", "Frames per second the real-time mode paces to (-1: 60).",
            [] { return engine::Application::targetFrameRate(); },
            [](int fps) { engine::Application::SetTargetFrameRate(fps); })
        .Static("OpenURL", "Opens a URL (headless: logged and recorded).",
                [](std::string url) { engine::Application::OpenURL(url); })
        .Static("Quit", "Ends the application after the current frame.", [] { engine::Application::Quit(); });

    struct Input {};
    // The name is looked up on every call, and a name missing from the key table raises an error
    // instead of answering false.
    r.Class<Input>("engine.Input", "Key input (\"Escape\" is the back key).")
        .Static("GetKeyDown", "The key went down in this frame.",
                [](std::string key) { return engine::Input::GetKeyDown(KeyFromName(key)); })
        .Static("GetKey", "The key is held in this frame.",
                [](std::string key) { return engine::Input::GetKey(KeyFromName(key)); })
        .Static("GetKeyUp", "The key went up in this frame.",
                [](std::string key) { return engine::Input::GetKeyUp(KeyFromName(key)); });
}
