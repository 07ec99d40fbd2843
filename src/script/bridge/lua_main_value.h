// The two host interfaces that scripts implement, and their bridges: the
// application object `LuaMainValue` (the main script's global "MainValue")
// and the hotfix manager `ILuaHotfixManager` (the hotfix scripts' global
// "hotfixManager").
//
// A bridge keeps a reference to the script table. Each operation looks up
// the table's field of the same name (metamethods apply, so class-style
// tables work) and calls it with the table first, then the operation's
// arguments, discarding results. A field that is not a function fails with
// LuaError "no such function <Name>"; a script error fails with the script's
// message. Once the environment is disposed an operation does nothing and
// logs one warning. The per-frame operations allocate nothing in steady
// state: the operation names are interned once, the call goes straight to
// lua_pcall.
#pragma once

#include "script/bridge/lua_ref.h"

#include <memory>
#include <string>

class LuaMainValue {
public:
    virtual ~LuaMainValue() = default;
    virtual void Reset() = 0;
    virtual void Update(float deltaTime) = 0;
    virtual void LateUpdate() = 0;
    virtual void OnDisable() = 0;
    virtual void OnKeyBack() = 0;
    virtual void OnApplicationPause(bool hasFocus) = 0;
    virtual void OnApplicationQuit() = 0;
    virtual void UnInit() = 0;
    virtual void KeyDown(const std::string& v) = 0;
};

class ILuaHotfixManager {
public:
    virtual ~ILuaHotfixManager() = default;
    virtual void Update() = 0;
};

namespace script::detail {
// The shared machinery of the bridges: a table and its interned operation
// names, one registry slot each.
class InterfaceCaller {
public:
    InterfaceCaller(const LuaTable& table, const char* const* names, int count);
    ~InterfaceCaller();
    InterfaceCaller(const InterfaceCaller&) = delete;
    InterfaceCaller& operator=(const InterfaceCaller&) = delete;

    // Pushes the message handler, the function for operation `op` (or the
    // operation's dispatcher, which looks the function up inside the call)
    // and the table, for a call with `nargs` (0 or 1) more arguments; returns
    // the handler's index, or 0 when the environment is gone (nothing pushed,
    // one warning logged).
    int Begin(int op, int nargs, lua_State*& L);
    // Runs the call prepared by Begin with `nargs` more arguments pushed.
    void Finish(lua_State* L, int handler, int nargs);

    const LuaTable& table() const { return table_; }

private:
    static constexpr int kMaxOps = 16;
    LuaTable table_;
    const char* const* names_;
    int count_;
    int nameSlots_[kMaxOps];      // registry slots of the interned operation names
    int dispatchSlots_[kMaxOps];  // registry slots of the operations' dispatchers
    // The table itself lacked the function last time (a class-style object):
    // go straight to the dispatcher. Only a hint; both paths find the same.
    bool viaDispatch_[kMaxOps];
};
}  // namespace script::detail

class LuaMainValueBridge final : public LuaMainValue {
public:
    explicit LuaMainValueBridge(const script::LuaTable& table);

    void Reset() override;
    void Update(float deltaTime) override;
    void LateUpdate() override;
    void OnDisable() override;
    void OnKeyBack() override;
    void OnApplicationPause(bool hasFocus) override;
    void OnApplicationQuit() override;
    void UnInit() override;
    void KeyDown(const std::string& v) override;

    const script::LuaTable& table() const { return caller_.table(); }

private:
    script::detail::InterfaceCaller caller_;
};

class ILuaHotfixManagerBridge final : public ILuaHotfixManager {
public:
    explicit ILuaHotfixManagerBridge(const script::LuaTable& table);
    void Update() override;
    const script::LuaTable& table() const { return caller_.table(); }

private:
    script::detail::InterfaceCaller caller_;
};

namespace script {
// Reads a script value as the interface: nil gives null, a table gives its
// bridge, anything else throws ConversionError.
template <>
struct Convert<std::shared_ptr<LuaMainValue>> {
    static std::shared_ptr<LuaMainValue> Check(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return nullptr;
        return std::make_shared<LuaMainValueBridge>(LuaTable(L, i));
    }
    static void Push(lua_State* L, const std::shared_ptr<LuaMainValue>& v) {
        auto* b = dynamic_cast<LuaMainValueBridge*>(v.get());
        if (b) b->table().Push(L);
        else lua_pushnil(L);
    }
    static std::string TypeName() { return "LuaMainValue"; }
};
template <>
struct Convert<std::shared_ptr<ILuaHotfixManager>> {
    static std::shared_ptr<ILuaHotfixManager> Check(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return nullptr;
        return std::make_shared<ILuaHotfixManagerBridge>(LuaTable(L, i));
    }
    static void Push(lua_State* L, const std::shared_ptr<ILuaHotfixManager>& v) {
        auto* b = dynamic_cast<ILuaHotfixManagerBridge*>(v.get());
        if (b) b->table().Push(L);
        else lua_pushnil(L);
    }
    static std::string TypeName() { return "ILuaHotfixManager"; }
};
}  // namespace script
