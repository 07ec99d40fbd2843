// Host classes for the scripts. A subsystem binds its classes in one binding
// file, kept apart from the classes' logic, with one short registration per
// class; every new environment installs them under the global table "CS" by
// full dotted name. Each member carries a one-line doc text, from which the
// script author's reference is generated (reference.h), so it cannot drift.
//
// Example (src/unity_helper/unity_helper_bindings.cpp):
//
//   #include "script/bridge/registration.h"
//   #include "unity_helper/unity_helper.h"
//
//   void script::RegisterUnityHelperBindings(script::Registry& r) {
//       r.Class<UnityHelper>("UnityHelper", "File, path, load and general utilities.")
//           // CombinePath("a", "b", "c"): the parts arrive as separate arguments
//           .Static("CombinePath", "Joins path parts with '/'.",
//                   [](script::VarArgs<std::string> parts) { return UnityHelper::CombinePath(parts); })
//           .Static("FileExist", "True when the file exists.", &UnityHelper::FileExist)
//           // two overloads, chosen by the number of arguments
//           .Static("LoadFileAsync", "Loads a local file's text.",
//                   [](std::string name, Action<std::string> act) { ... })
//           .Static("LoadFileAsync", "Loads a local file's text; with a timeout.",
//                   [](std::string name, Action<std::string> act, int timeout) { ... })
//           .StaticProperty("persistentDataPath", "The writable data directory.",
//                           [] { return UnityHelper::persistentDataPath(); });
//
//       r.Class<network::ProtobufSocket>("network.ProtobufSocket", "The game-server connection.")
//           .Constructor<>("A new, unconnected socket.")          // CS.network.ProtobufSocket()
//           .Method("ConnectToServer", "Connects; the result arrives in onConnect.",
//                   &network::ProtobufSocket::ConnectToServer)     // sock:ConnectToServer(host, port, fn)
//           .Property("OnReceivedMessage", "Receives each payload and its delay in ms.",
//                     [](network::ProtobufSocket& s) { return s.OnReceivedMessage; },
//                     [](network::ProtobufSocket& s, Action<script::Bytes, int64_t> f) {
//                         s.OnReceivedMessage = std::move(f); })
//           .Field("connect_host", "Host of the last connect.", &network::ProtobufSocket::connect_host);
//   }
//
// What a binding may take and return: anything Convert<T> knows (convert.h):
// numbers, 64-bit integers, booleans, texts, Bytes, lists, text-keyed maps,
// std::optional, callbacks (Action<...>, std::function), LuaTable/LuaFunction
// /LuaRef, registered objects by T*, std::shared_ptr<T>, std::weak_ptr<T> or a
// handle with HandleTraits. A std::tuple result gives several results. A
// parameter that only reads a text may be a std::string_view (or an
// optional of one, or VarArgs of them): it views the argument's Lua string,
// valid until the call returns, and copies nothing.
//
// Overloads: registering a name again adds an overload; a call picks the one
// whose parameter count equals the number of arguments, else a variadic one
// that fits, else the single overload if there is only one (missing
// arguments read as nil: a std::optional or a callback may be left out).
//
// Errors: a host exception thrown by a bound member becomes a Lua error with
// its message, an argument that does not convert becomes "bad argument #N to
// 'Name' (...)". Bound members may throw freely: no exception ever crosses
// into Lua's C code, and no Lua error ever unwinds a C++ frame.
//
// How binding files get linked: each subsystem defines one registration
// function in src/<subsystem>/<subsystem>_bindings.cpp, declared in the
// header of the same name (src/script/engine_bindings.h for the engine
// stand-in). The bindings layer (src/bindings/all_bindings.cpp), which sits
// above every subsystem, calls each of them by name and installs the list as
// the filler of Registry::Global(); a new subsystem adds its call there.
#pragma once

#include "script/bridge/convert.h"
#include "script/bridge/detail/invoke.h"
#include "script/bridge/lua_ref.h"

#include <lua.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace script {

// As the last parameter of a bound function: every remaining argument.
template <typename T>
struct VarArgs : std::vector<T> {
    using std::vector<T>::vector;
};

enum class MemberKind {
    Static,          // CS.X.Name(...)
    Method,          // obj:Name(...)
    Property,        // obj.Name, obj.Name = v
    StaticProperty,  // CS.X.Name, CS.X.Name = v
    Constructor,     // CS.X(...)
    Constant,        // CS.X.Name (a value fixed at registration)
    Raw,             // CS.X.Name(...), a plain lua_CFunction
};

struct MemberInfo {
    MemberInfo(MemberKind k, std::string n, std::string d) : kind(k), name(std::move(n)), doc(std::move(d)) {}

    MemberKind kind;
    std::string name;
    std::string doc;
    std::shared_ptr<detail::Invoker> call;      // functions, methods, constructors
    std::shared_ptr<detail::Invoker> getter;    // properties
    std::shared_ptr<detail::Invoker> setter;    // properties; null when read-only
    lua_CFunction raw = nullptr;                // Raw
    std::shared_ptr<detail::Invoker> constant;  // Constant: pushes the value
    // The signature shown in the reference ("(string...) -> string").
    std::string Signature() const;
};

struct ClassInfo {
    std::string name;  // full dotted name under CS
    std::string doc;
    std::type_index type;
    // Registered base: members are inherited, objects convert to it.
    std::type_index baseType = typeid(void);
    void* (*upcast)(void*) = nullptr;
    std::vector<MemberInfo> members;  // in registration order; overloads repeat the name

    explicit ClassInfo(std::type_index t) : type(t) {}
};

template <typename T>
class ClassBuilder;

// A set of class registrations. Registry::Global() holds every binding of
// every subsystem (built once, on first use, by the bindings layer); tests
// and benchmarks may make their own and install it into an environment. A
// registry must outlive the environments it was installed into.
class Registry {
public:
    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Every subsystem's classes, filled once on first use by the function
    // the bindings layer installed. Throws std::logic_error when no program
    // linked the bindings layer.
    static const Registry& Global();
    // Installs the filler of Global(). Called by the bindings layer before
    // main() runs; the last installation wins.
    static void InstallGlobal(void (*fill)(Registry&));

    // Starts (or continues) the registration of T under `fullName`
    // ("UnityHelper", "network.ProtobufSocket").
    template <typename T>
    ClassBuilder<T> Class(std::string fullName, std::string doc);

    const std::vector<std::unique_ptr<ClassInfo>>& classes() const { return classes_; }
    const ClassInfo* Find(std::type_index type) const;
    const ClassInfo* Find(std::string_view fullName) const;

    // Not for binding files: the non-template part of Class<T>().
    ClassInfo& Open(std::type_index type, std::string fullName, std::string doc);

private:
    std::vector<std::unique_ptr<ClassInfo>> classes_;
    std::unordered_map<std::type_index, ClassInfo*> byType_;
};

}  // namespace script

namespace script {

template <typename T>
class ClassBuilder {
public:
    ClassBuilder(Registry& registry, ClassInfo& info) : registry_(registry), info_(info) {}

    // CS.X.name(...): a function pointer or a lambda.
    template <typename F>
    ClassBuilder& Static(std::string name, std::string doc, F fn) {
        MemberInfo m(MemberKind::Static, std::move(name), std::move(doc));
        m.call = detail::MakeInvoker<void>(std::move(fn));
        info_.members.push_back(std::move(m));
        return *this;
    }

    // obj:name(...): a member function pointer, or a callable whose first
    // parameter is T&, const T& or T*.
    template <typename F>
    ClassBuilder& Method(std::string name, std::string doc, F fn) {
        MemberInfo m(MemberKind::Method, std::move(name), std::move(doc));
        m.call = detail::MakeInvoker<T>(std::move(fn));
        info_.members.push_back(std::move(m));
        return *this;
    }

    // obj.name: getter as `R (T::*)() const` or callable(const T&) -> R;
    // setter as `void (T::*)(V)` or callable(T&, V). No setter: read-only.
    template <typename G>
    ClassBuilder& Property(std::string name, std::string doc, G getter) {
        MemberInfo m(MemberKind::Property, std::move(name), std::move(doc));
        m.getter = detail::MakeInvoker<T>(std::move(getter));
        info_.members.push_back(std::move(m));
        return *this;
    }
    template <typename G, typename S>
    ClassBuilder& Property(std::string name, std::string doc, G getter, S setter) {
        MemberInfo m(MemberKind::Property, std::move(name), std::move(doc));
        m.getter = detail::MakeInvoker<T>(std::move(getter));
        m.setter = detail::MakeInvoker<T>(std::move(setter));
        info_.members.push_back(std::move(m));
        return *this;
    }

    // obj.name for a data member, read and written (read-only when const).
    template <typename V>
    ClassBuilder& Field(std::string name, std::string doc, V T::*field) {
        static_assert(!std::is_same_v<std::remove_const_t<V>, std::string_view> || std::is_const_v<V>,
                      "a script cannot write a std::string_view field: the view would outlive the script's "
                      "string; use std::string");
        if constexpr (std::is_const_v<V>) {
            return Property(std::move(name), std::move(doc), [field](const T& o) -> const V& { return o.*field; });
        } else {
            return Property(
                std::move(name), std::move(doc), [field](const T& o) -> const V& { return o.*field; },
                [field](T& o, V v) { o.*field = std::move(v); });
        }
    }

    // CS.X.name: getter callable() -> R, setter callable(V).
    template <typename G>
    ClassBuilder& StaticProperty(std::string name, std::string doc, G getter) {
        MemberInfo m(MemberKind::StaticProperty, std::move(name), std::move(doc));
        m.getter = detail::MakeInvoker<void>(std::move(getter));
        info_.members.push_back(std::move(m));
        return *this;
    }
    template <typename G, typename S>
    ClassBuilder& StaticProperty(std::string name, std::string doc, G getter, S setter) {
        MemberInfo m(MemberKind::StaticProperty, std::move(name), std::move(doc));
        m.getter = detail::MakeInvoker<void>(std::move(getter));
        m.setter = detail::MakeInvoker<void>(std::move(setter));
        info_.members.push_back(std::move(m));
        return *this;
    }

    // CS.X.name for a static variable, read and written.
    template <typename V>
    ClassBuilder& StaticField(std::string name, std::string doc, V* variable) {
        static_assert(!std::is_same_v<std::remove_const_t<V>, std::string_view> || std::is_const_v<V>,
                      "a script cannot write a std::string_view variable: the view would outlive the script's "
                      "string; use std::string");
        if constexpr (std::is_const_v<V>) {
            return StaticProperty(std::move(name), std::move(doc), [variable]() -> const V& { return *variable; });
        } else {
            return StaticProperty(
                std::move(name), std::move(doc), [variable]() -> const V& { return *variable; },
                [variable](V v) { *variable = std::move(v); });
        }
    }

    // CS.X.name, a value fixed now.
    template <typename V>
    ClassBuilder& Constant(std::string name, std::string doc, V value) {
        MemberInfo m(MemberKind::Constant, std::move(name), std::move(doc));
        m.constant = detail::MakeInvoker<void>([value]() -> const V& { return value; });
        info_.members.push_back(std::move(m));
        return *this;
    }

    // CS.X(args...) makes a new T owned by the script value (shared_ptr).
    template <typename... Args>
    ClassBuilder& Constructor(std::string doc) {
        MemberInfo m(MemberKind::Constructor, "new", std::move(doc));
        m.call =
            detail::MakeInvoker<void>([](Args... args) { return std::make_shared<T>(std::forward<Args>(args)...); });
        info_.members.push_back(std::move(m));
        return *this;
    }
    // CS.X(args...) through a factory returning std::shared_ptr<T> (or a T*
    // that the host keeps, or a handle).
    template <typename F>
    ClassBuilder& Factory(std::string doc, F factory) {
        MemberInfo m(MemberKind::Constructor, "new", std::move(doc));
        m.call = detail::MakeInvoker<void>(std::move(factory));
        info_.members.push_back(std::move(m));
        return *this;
    }

    // Members of the registered class B are inherited; a T converts to B.
    template <typename B>
    ClassBuilder& Base() {
        static_assert(std::is_base_of_v<B, T>, "Base<B>() needs B to be a base of T");
        info_.baseType = typeid(B);
        info_.upcast = [](void* p) -> void* { return static_cast<B*>(static_cast<T*>(p)); };
        return *this;
    }

    // An escape hatch: a plain lua_CFunction, which must follow the Lua C
    // API's own rules (no C++ objects alive across a raising call).
    ClassBuilder& Raw(std::string name, std::string doc, lua_CFunction fn) {
        MemberInfo m(MemberKind::Raw, std::move(name), std::move(doc));
        m.raw = fn;
        info_.members.push_back(std::move(m));
        return *this;
    }

private:
    Registry& registry_;
    ClassInfo& info_;
};

template <typename T>
ClassBuilder<T> Registry::Class(std::string fullName, std::string doc) {
    return ClassBuilder<T>(*this, Open(typeid(T), std::move(fullName), std::move(doc)));
}

}  // namespace script
