// Scene objects and their components.
//
// Object: what every scene thing shares (a name, an identity, a handle).
// Component: a part attached to one GameObject; Behaviour (behaviour.h) is the
// component with event hooks. GameObject: a named scene object with
// components, an active flag, a parent, and a "survives scene loads" mark.
//
// Objects live in the scene of the current Engine (engine.h), which owns
// them. Destroy() is deferred to the end of the frame (see the frame order in
// engine.h); handles (handle.h) tell when an object is gone. All of this is
// main-thread only.
#pragma once

#include "engine/handle.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace engine {

class GameObject;
class Engine;
class Behaviour;

namespace detail {
// Which per-frame hooks a behaviour type overrides, so the player loop calls
// only those: &T::Update names Behaviour's own member exactly when T (and
// every class between) leaves it alone.
enum HookBits : unsigned { kHookUpdate = 1, kHookLateUpdate = 2, kHookFixedUpdate = 4, kAllHooks = 7 };
// A hook overridden as a private or protected member cannot be named from
// here; it counts as overridden.
#define VIRELUNE_ENGINE_KEEPS_HOOK(T, Hook)                                                                     \
    ([]<typename U>(U*) {                                                                                       \
        if constexpr (requires { &U::Hook; }) return std::is_same_v<decltype(&U::Hook), void (Behaviour::*)()>; \
        else return false;                                                                                      \
    }(static_cast<T*>(nullptr)))
template <typename T>
constexpr unsigned HookMaskOf() {
    if constexpr (std::is_base_of_v<Behaviour, T>) {
        unsigned mask = 0;
        if (!VIRELUNE_ENGINE_KEEPS_HOOK(T, Update)) mask |= kHookUpdate;
        if (!VIRELUNE_ENGINE_KEEPS_HOOK(T, LateUpdate)) mask |= kHookLateUpdate;
        if (!VIRELUNE_ENGINE_KEEPS_HOOK(T, FixedUpdate)) mask |= kHookFixedUpdate;
        return mask;
    } else {
        return 0;
    }
}
#undef VIRELUNE_ENGINE_KEEPS_HOOK
}  // namespace detail

// Base of scene objects and components.
class Object {
public:
    Object();
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // A game object's name; a component reports its game object's name.
    virtual const std::string& name() const = 0;
    // Unique for the life of the process.
    std::uint64_t GetInstanceID() const { return life_->id; }
    // Destroy() has been called; the object goes at the end of the frame.
    bool isDestroyPending() const { return life_->destroyPending; }

    // Deferred destruction, to the end of the current frame (or of the next
    // frame when called between frames). Destroying a game object destroys its
    // components and children; destroying a component removes only it. Safe to
    // call more than once and on empty or gone handles.
    static void Destroy(Object& object);
    template <typename T>
    static void Destroy(const Handle<T>& handle) {
        if (T* p = handle.get()) Destroy(static_cast<Object&>(*p));
    }
    // Marks a game object (or a component's game object) and all its children
    // to survive scene loads.
    static void DontDestroyOnLoad(Object& object);

    const std::shared_ptr<detail::ObjectLife>& life() const { return life_; }

private:
    friend class Engine;
    // Identity and the destroy mark live in the life block: objects stay
    // small, which the per-frame passes feel.
    std::shared_ptr<detail::ObjectLife> life_;
};

// A handle to any live engine object.
template <typename T>
Handle<T> HandleOf(T& object) {
    return Handle<T>(object.life(), &object);
}

// A part attached to exactly one game object, for that object's whole life.
// Constructed by GameObject::AddComponent; its game object is set before any
// hook runs (not yet inside the constructor).
class Component : public Object {
public:
    const std::string& name() const override;

    // Components come from a pool of size classes, so behaviours of a kind
    // sit side by side in memory and the per-frame passes stream through them.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;
    static void* operator new(std::size_t size, std::align_val_t align) { return ::operator new(size, align); }
    static void operator delete(void* p, std::size_t size, std::align_val_t align) noexcept {
        ::operator delete(p, size, align);
    }

    GameObject& gameObject() const { return *gameObject_; }
    // Components of the same game object.
    template <typename T>
    Handle<T> GetComponent() const;

private:
    friend class GameObject;
    friend class Engine;
    friend class Behaviour;
    GameObject* gameObject_ = nullptr;
};

class GameObject final : public Object {
public:
    // A new active object at the root of the current engine's scene.
    static Handle<GameObject> Create(std::string name);
    // The first active object with that name, in creation order; empty when none.
    static Handle<GameObject> Find(std::string_view name);
    // Like Find, but inactive objects count too.
    static Handle<GameObject> FindIncludingInactive(std::string_view name);

    const std::string& name() const override { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    // Constructs a T(args...) on this object. For a behaviour, Awake (and
    // OnEnable) run inside this call when the object is active in the scene;
    // Start runs at the start of the next frame.
    template <typename T, typename... Args>
    Handle<T> AddComponent(Args&&... args) {
        static_assert(std::is_base_of_v<Component, T>, "AddComponent needs a Component type");
        auto component = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = component.get();
        Attach(std::move(component), detail::HookMaskOf<T>());
        return HandleOf(*raw);
    }
    // The first component that is a T (attachment order), or empty.
    template <typename T>
    Handle<T> GetComponent() const {
        for (const auto& c : components_)
            if (auto* p = dynamic_cast<T*>(c.get()); p && !p->isDestroyPending()) return HandleOf(*p);
        return {};
    }
    template <typename T>
    std::vector<Handle<T>> GetComponents() const {
        std::vector<Handle<T>> out;
        for (const auto& c : components_)
            if (auto* p = dynamic_cast<T*>(c.get()); p && !p->isDestroyPending()) out.push_back(HandleOf(*p));
        return out;
    }
    std::size_t componentCount() const { return components_.size(); }

    // Own active flag, and whether this object and all its parents are active.
    bool activeSelf() const { return activeSelf_; }
    bool activeInHierarchy() const { return activeInHierarchy_; }
    // Activation wakes (Awake) and enables behaviours; deactivation disables
    // them (OnDisable). Applies to the children through activeInHierarchy.
    void SetActive(bool active);

    // Null parent: the object goes to the root. A parent that is this object
    // or one of its descendants is refused (std::invalid_argument).
    void SetParent(const Handle<GameObject>& parent);
    Handle<GameObject> parent() const;
    std::vector<Handle<GameObject>> children() const;

    // The "survives scene loads" mark (see Object::DontDestroyOnLoad; a child
    // survives with its root).
    bool survivesSceneLoad() const { return survivesSceneLoad_; }
    void SetSurvivesSceneLoad(bool survives) { survivesSceneLoad_ = survives; }

    Handle<GameObject> handle() { return HandleOf(*this); }

    ~GameObject() override;

private:
    friend class Engine;
    friend class Object;
    explicit GameObject(std::string name);
    void Attach(std::unique_ptr<Component> component, unsigned hookMask);
    void RefreshActive();

    std::string name_;
    std::vector<std::unique_ptr<Component>> components_;
    GameObject* parent_ = nullptr;
    std::vector<GameObject*> children_;
    std::size_t slot_ = 0;  // index in the engine's object list
    bool activeSelf_ = true;
    bool activeInHierarchy_ = true;
    bool survivesSceneLoad_ = false;
};

template <typename T>
Handle<T> Component::GetComponent() const {
    return gameObject_->GetComponent<T>();
}

}  // namespace engine
