// Host objects in script values. A host object reaches Lua as a full userdata
// (an ObjectBox) whose metatable is its registered class. The environment
// keeps a weak-valued table from object address to userdata, so the same
// live object always gives the same script value (== holds, tables keyed by
// it work) and a collected userdata is made anew on the next push.
//
// How the box holds the object decides its lifetime:
//   T*                 borrowed: the host keeps it alive while scripts use it
//   std::shared_ptr<T> shared: the script value keeps it alive
//   std::weak_ptr<T>   weak: a call after the object died is a Lua error
//   a handle H         with HandleTraits<H>: the handle tells when it is gone
//                      (engine scene objects), and a call on a gone object is
//                      a Lua error
// Engine objects (anything derived from engine::Object) always travel as
// engine::Handle, even when a binding hands over a raw pointer: the scene
// may destroy them while a script still holds them.
#pragma once

#include "engine/game_object.h"

#include <lua.hpp>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

#include "script/bridge/lua_error.h"

namespace script {

struct ClassInfo;
template <typename T, typename Enable>
struct Convert;

// Specialize for a handle type that knows when its object is gone:
//   template <> struct HandleTraits<engine::GameObjectHandle> {
//       using Object = engine::GameObject;
//       static Object* Get(const engine::GameObjectHandle& h);  // null when gone
//   };
template <typename H>
struct HandleTraits;

namespace detail {

// What the first field of every live ObjectBox holds (see CheckObject): a
// value drawn at random once per process and never shown to scripts, so that
// no userdata whose bytes some library lets a script choose can pass for a box.
// Never 0, which marks a finalized box.
std::uintptr_t DrawObjectBoxMarker();
inline std::uintptr_t ObjectBoxMarker() {
    static const std::uintptr_t marker = DrawObjectBoxMarker();
    return marker;
}

struct ObjectBox {
    enum class Kind : std::uint8_t { Borrowed, Shared, Weak, Handle };

    std::uintptr_t marker = ObjectBoxMarker();  // 0 once finalized
    const ClassInfo* cls = nullptr;
    void* raw = nullptr;  // the object as pushed (for weak and handle kinds: as it was then)
    Kind kind = Kind::Borrowed;
    std::shared_ptr<void> strong;
    std::weak_ptr<void> weak;
    void* (*resolve)(const ObjectBox*) = nullptr;  // handle kind
    void (*destroyHandle)(ObjectBox*) = nullptr;   // handle kind
    alignas(16) unsigned char storage[48];         // handle kind: the handle

    // The live object, or null when it is gone.
    void* Get() const {
        switch (kind) {
            case Kind::Borrowed:
                return raw;
            case Kind::Shared:
                return raw;
            case Kind::Weak:
                return weak.expired() ? nullptr : raw;
            case Kind::Handle:
                return resolve(this);
        }
        return nullptr;
    }
};

// Fills a fresh box (already constructed, cls set) from `source`.
using BoxInit = void (*)(ObjectBox& box, const void* source);

// Pushes the script value of the object at `address` of static type `type`:
// the cached userdata when it still holds that live object, else a new one
// filled by `init`. Throws ConversionError for a type without a binding.
void PushObject(lua_State* L, std::type_index type, void* address, BoxInit init, const void* source);

// The box at `index` with its object as `type` (walking registered bases),
// or throws ConversionError: not an object, wrong class, or gone.
struct CheckedObject {
    ObjectBox* box;
    void* object;
};
CheckedObject CheckObject(lua_State* L, int index, std::type_index type);

// The script name of a registered type ("CS.network.ProtobufSocket" is
// "network.ProtobufSocket"); the C++ name when none is registered.
std::string ObjectTypeName(std::type_index type);

template <typename T>
constexpr bool IsEngineObject = std::is_base_of_v<engine::Object, T>;

template <typename T>
constexpr bool IsBindable = std::is_class_v<T> && !std::is_same_v<T, std::string> && !IsEngineObject<T>;

template <typename H, typename = void>
struct HasHandleTraits : std::false_type {};
template <typename H>
struct HasHandleTraits<H, std::void_t<typename HandleTraits<H>::Object>> : std::true_type {};

}  // namespace detail

template <typename T>
struct Convert<T*, std::enable_if_t<detail::IsBindable<T>>> {
    using U = std::remove_cv_t<T>;
    static void Push(lua_State* L, T* p) {
        if (!p) {
            lua_pushnil(L);
            return;
        }
        detail::PushObject(
            L, typeid(U), const_cast<U*>(p),
            [](detail::ObjectBox& b, const void* s) {
                b.kind = detail::ObjectBox::Kind::Borrowed;
                b.raw = const_cast<void*>(s);
            },
            p);
    }
    static T* Check(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return nullptr;
        return static_cast<T*>(detail::CheckObject(L, i, typeid(U)).object);
    }
    static std::string TypeName() { return detail::ObjectTypeName(typeid(U)); }
};

template <typename T>
struct Convert<std::shared_ptr<T>, std::enable_if_t<detail::IsBindable<T>>> {
    using U = std::remove_cv_t<T>;
    static void Push(lua_State* L, const std::shared_ptr<T>& p) {
        if (!p) {
            lua_pushnil(L);
            return;
        }
        detail::PushObject(
            L, typeid(U), const_cast<U*>(p.get()),
            [](detail::ObjectBox& b, const void* s) {
                const auto& sp = *static_cast<const std::shared_ptr<T>*>(s);
                b.kind = detail::ObjectBox::Kind::Shared;
                b.raw = const_cast<U*>(sp.get());
                b.strong = std::const_pointer_cast<U>(sp);
            },
            &p);
    }
    // A borrowed object comes back as a non-owning pointer.
    static std::shared_ptr<T> Check(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return nullptr;
        auto c = detail::CheckObject(L, i, typeid(U));
        std::shared_ptr<void> owner;
        if (c.box->kind == detail::ObjectBox::Kind::Shared) owner = c.box->strong;
        if (c.box->kind == detail::ObjectBox::Kind::Weak) owner = c.box->weak.lock();
        return std::shared_ptr<T>(std::move(owner), static_cast<T*>(c.object));
    }
    static std::string TypeName() { return detail::ObjectTypeName(typeid(U)); }
};

template <typename T>
struct Convert<std::weak_ptr<T>, std::enable_if_t<detail::IsBindable<T>>> {
    using U = std::remove_cv_t<T>;
    static void Push(lua_State* L, const std::weak_ptr<T>& w) {
        auto p = w.lock();
        if (!p) {
            lua_pushnil(L);
            return;
        }
        detail::PushObject(
            L, typeid(U), const_cast<U*>(p.get()),
            [](detail::ObjectBox& b, const void* s) {
                auto sp = static_cast<const std::weak_ptr<T>*>(s)->lock();
                b.kind = detail::ObjectBox::Kind::Weak;
                b.raw = const_cast<U*>(sp.get());
                b.weak = std::const_pointer_cast<U>(sp);
            },
            &w);
    }
    static std::weak_ptr<T> Check(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return {};
        auto c = detail::CheckObject(L, i, typeid(U));
        if (c.box->kind == detail::ObjectBox::Kind::Shared)
            return std::shared_ptr<T>(c.box->strong, static_cast<T*>(c.object));
        if (c.box->kind == detail::ObjectBox::Kind::Weak)
            return std::shared_ptr<T>(c.box->weak.lock(), static_cast<T*>(c.object));
        return {};
    }
    static std::string TypeName() { return detail::ObjectTypeName(typeid(U)); }
};

// Handles with HandleTraits: stored in the box, asked on every use.
template <typename H>
struct Convert<H, std::enable_if_t<detail::HasHandleTraits<H>::value>> {
    using Traits = HandleTraits<H>;
    using Object = typename Traits::Object;
    static_assert(sizeof(H) <= sizeof(detail::ObjectBox::storage), "handle too large for an object box");
    static_assert(alignof(H) <= 16, "handle alignment too large for an object box");

    static void Push(lua_State* L, const H& h) {
        Object* p = Traits::Get(h);
        if (!p) {
            lua_pushnil(L);
            return;
        }
        detail::PushObject(
            L, typeid(Object), p,
            [](detail::ObjectBox& b, const void* s) {
                const H& src = *static_cast<const H*>(s);
                b.kind = detail::ObjectBox::Kind::Handle;
                b.raw = Traits::Get(src);
                new (b.storage) H(src);
                b.resolve = [](const detail::ObjectBox* x) -> void* {
                    return Traits::Get(*std::launder(reinterpret_cast<const H*>(x->storage)));
                };
                b.destroyHandle = [](detail::ObjectBox* x) { std::launder(reinterpret_cast<H*>(x->storage))->~H(); };
            },
            &h);
    }
    // A handle read back from a script value; a gone object fails as an
    // argument error, nil gives an empty handle.
    static H Check(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return H{};
        auto c = detail::CheckObject(L, i, typeid(Object));
        if (c.box->kind == detail::ObjectBox::Kind::Handle)
            return *std::launder(reinterpret_cast<const H*>(c.box->storage));
        if constexpr (std::is_constructible_v<H, Object*>) {
            return H(static_cast<Object*>(c.object));
        } else {
            throw ConversionError("this object is not held by a handle");
        }
    }
    static std::string TypeName() { return detail::ObjectTypeName(typeid(Object)); }
};

// Engine scene objects and components are held by their handles.
template <typename T>
struct HandleTraits<engine::Handle<T>> {
    using Object = T;
    static T* Get(const engine::Handle<T>& h) { return h.get(); }
};

// A raw pointer to an engine object is turned into its handle on the way in,
// and read back (still alive, for the length of the call) on the way out.
template <typename T>
struct Convert<T*, std::enable_if_t<std::is_class_v<T> && detail::IsEngineObject<T>>> {
    using U = std::remove_cv_t<T>;
    static void Push(lua_State* L, T* p) {
        if (!p) {
            lua_pushnil(L);
            return;
        }
        Convert<engine::Handle<U>, void>::Push(L, engine::HandleOf(*const_cast<U*>(p)));
    }
    static T* Check(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return nullptr;
        return static_cast<T*>(detail::CheckObject(L, i, typeid(U)).object);
    }
    static std::string TypeName() { return detail::ObjectTypeName(typeid(U)); }
};

}  // namespace script
