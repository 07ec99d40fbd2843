// The two host interfaces that scripts implement, and their bridges: the
// application object `LuaMainValue` (the main script's global "MainValue")
// and the hotfix manager `ILuaHotfixManager` (the hotfix scripts' global
// "hotfixManager").
//
// A bridge keeps a reference to the script table. Each operation looks up
// the table's field of the same name (metamethods apply, so class-style
// tables work) and calls it with the table first, then the operation's
// arguments, discarding results. A field that is not callable fails with
// LuaError "no such function <Name>"; a script error fails with the script's
// message. Once the environment is disposed an operation does nothing and
// logs one warning. The per-frame operations allocate nothing in steady
// state: each operation's small dispatcher is made once, the call goes
// straight to lua_pcall.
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
// One operation of an interface: its name and how many arguments (0 or 1)
// follow the table.
struct InterfaceOp {
    const char* name;
    int nargs;
};

// The shared machinery of the bridges: a table and one dispatcher per
// operation, each in a registry slot.
class InterfaceCaller {
public:
    // Throws LuaError when the state runs out of memory making them.
    InterfaceCaller(const LuaTable& table, const InterfaceOp* ops, int count);
    ~InterfaceCaller();
    InterfaceCaller(const InterfaceCaller&) = delete;
    InterfaceCaller& operator=(const InterfaceCaller&) = delete;

    // Pushes the message handler and what to call for operation `op`: the
    // table's own function and the table, or the operation's dispatcher
    // (which finds the function inside the call). Returns the handler's
    // index, or 0 when the environment is gone (nothing pushed, one warning
    // logged); `pushed` says how many values follow the handler.
    int Begin(int op, lua_State*& L, int& pushed);
    // Runs the call prepared by Begin with `nargs` arguments pushed after
    // the `pushed` values.
    void Finish(lua_State* L, int handler, int pushed, int nargs);

    const LuaTable& table() const { return table_; }

private:
    static constexpr int kMaxOps = 16;
    LuaTable table_;
    const InterfaceOp* ops_;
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
