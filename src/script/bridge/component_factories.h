// Components that scripts attach by class name: go:AddComponent("HelperUpdate")
// and go:GetComponent("HelperUpdate") (src/script/engine_bindings.cpp). A
// binding file registers such a component with RegisterComponent<T>, which
// binds the class like Registry::Class<T> and also records how to add, find
// and hand over a T, so the name a script passes and the class it gets back
// cannot disagree. Only components that are safe to attach from a script
// belong here: nothing whose fields the host must set first.
//
//   script::RegisterComponent<HelperUpdate>(r, "HelperUpdate", "Runs act every frame.")
//       .Base<engine::Behaviour>()
//       .Field("act", "Run each frame when set.", &HelperUpdate::act);
#pragma once

#include "engine/game_object.h"
#include "script/bridge/convert.h"
#include "script/bridge/registration.h"

#include <lua.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace script {

// How to make, find and push one kind of component.
struct ComponentFactory {
    // Attaches a new one to the object.
    engine::Handle<engine::Component> (*add)(engine::GameObject& object) = nullptr;
    // The object's first one (attachment order) that is not being destroyed, or empty.
    engine::Handle<engine::Component> (*get)(const engine::GameObject& object) = nullptr;
    // Pushes a live one as its own class, so scripts see its members.
    void (*push)(lua_State* L, const engine::Handle<engine::Component>& component) = nullptr;
};

// Records the factory for `name` (the first one recorded for a name stays);
// any thread.
void AddComponentFactory(std::string name, ComponentFactory factory);
// The factory for `name`, or null; any thread. Factories are never removed,
// so the pointer stays valid.
const ComponentFactory* FindComponentFactory(std::string_view name);
// Every registered name, sorted (for messages).
std::vector<std::string> ComponentFactoryNames();

// Binds T under `fullName` and makes it attachable by that name.
template <typename T>
ClassBuilder<T> RegisterComponent(Registry& registry, std::string fullName, std::string doc) {
    static_assert(std::is_base_of_v<engine::Component, T>, "RegisterComponent needs a component type");
    ComponentFactory f;
    f.add = [](engine::GameObject& o) -> engine::Handle<engine::Component> { return o.AddComponent<T>(); };
    f.get = [](const engine::GameObject& o) -> engine::Handle<engine::Component> { return o.GetComponent<T>(); };
    f.push = [](lua_State* L, const engine::Handle<engine::Component>& c) {
        Convert<engine::Handle<T>>::Push(L, c.As<T>());
    };
    AddComponentFactory(fullName, f);
    return registry.Class<T>(std::move(fullName), std::move(doc));
}

// A component found or added by name, as a bound call's result: nil when
// empty, else the component as its own class.
struct NamedComponent {
    const ComponentFactory* factory = nullptr;
    engine::Handle<engine::Component> component;
    // Just added for this call: if it cannot reach the script (its class has
    // no binding in this environment), it is destroyed again rather than
    // left behind unseen.
    bool justAdded = false;
};

template <>
struct Convert<NamedComponent> {
    static void Push(lua_State* L, const NamedComponent& c) {
        if (!c.factory || !c.component) {
            lua_pushnil(L);
            return;
        }
        try {
            c.factory->push(L, c.component);
        } catch (...) {
            if (c.justAdded) engine::Object::Destroy(c.component);
            throw;
        }
    }
    static std::string TypeName() { return "engine.Component?"; }
};

}  // namespace script
