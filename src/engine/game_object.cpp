#include "engine/game_object.h"

#include "engine/behaviour.h"
#include "engine/engine.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>

namespace engine {

namespace {
std::atomic<std::uint64_t> g_next_instance_id{1};
}

Object::Object() : life_(std::make_shared<detail::ObjectLife>()) {
    life_->object = this;
    life_->id = g_next_instance_id++;
}

Object::~Object() { life_->object = nullptr; }

void Object::Destroy(Object& object) {
    if (Engine* e = Engine::Current()) e->MarkDestroy(object);
}

void Object::DontDestroyOnLoad(Object& object) {
    GameObject* go = dynamic_cast<GameObject*>(&object);
    if (!go) {
        if (auto* c = dynamic_cast<Component*>(&object)) go = &c->gameObject();
    }
    if (!go) return;
    // Scene loads look at root objects only, so the mark goes on the root.
    while (go->parent_) go = go->parent_;
    go->survivesSceneLoad_ = true;
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Size classes of 16 bytes up to 1 KiB, each carved from 64 KiB blocks and
// recycled through a free list. Blocks are never returned: the pool only
// grows to the most components alive at once. A block is carved as it is
// used, not threaded through up front: a size class with a few components
// then keeps the rest of its block untouched, so those pages never become
// resident (threaded up front, each class in use cost its whole 64 KiB).
// Guarded, though components are made on the main thread, because a stray
// allocation elsewhere must not corrupt it.
class ComponentPool {
public:
    static constexpr std::size_t kGrain = 16;
    static constexpr std::size_t kMaxSize = 1024;
    static constexpr std::size_t kBlockSize = 64 * 1024;

    // Under AddressSanitizer every component is its own allocation, so a use
    // after destruction is caught instead of landing in recycled pool memory.
    static bool Pooled(std::size_t size) { return !kSanitized && size <= kMaxSize; }

    void* Allocate(std::size_t size) {
        std::size_t cls = (size + kGrain - 1) / kGrain;
        std::lock_guard lock(mutex_);
        SizeClass& c = classes_[cls];
        if (FreeNode* node = c.free) {
            c.free = node->next;
            return node;
        }
        const std::size_t bytes = cls * kGrain;
        if (c.left < bytes) {
            c.next = static_cast<char*>(::operator new(kBlockSize));
            c.left = kBlockSize;
        }
        // In address order, so consecutive allocations are adjacent.
        void* p = c.next;
        c.next += bytes;
        c.left -= bytes;
        return p;
    }
    void Release(void* p, std::size_t size) {
        std::size_t cls = (size + kGrain - 1) / kGrain;
        std::lock_guard lock(mutex_);
        auto* node = static_cast<FreeNode*>(p);
        node->next = classes_[cls].free;
        classes_[cls].free = node;
    }

private:
    struct FreeNode {
        FreeNode* next;
    };
    struct SizeClass {
        FreeNode* free = nullptr;  // released nodes, reused first
        char* next = nullptr;      // the uncarved rest of the newest block
        std::size_t left = 0;
    };
    std::mutex mutex_;
    SizeClass classes_[kMaxSize / kGrain + 1] = {};
};

ComponentPool& Pool() {
    static ComponentPool* pool = new ComponentPool();  // lives as long as any component may
    return *pool;
}

}  // namespace

void* Component::operator new(std::size_t size) {
    return ComponentPool::Pooled(size) ? Pool().Allocate(size) : ::operator new(size);
}

void Component::operator delete(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (ComponentPool::Pooled(size)) Pool().Release(p, size);
    else ::operator delete(p);
}

const std::string& Component::name() const {
    static const std::string none;
    return gameObject_ ? gameObject_->name() : none;
}

GameObject::GameObject(std::string name) : name_(std::move(name)) {}

GameObject::~GameObject() {
    // Components go in reverse order of attachment; their hooks have run already.
    while (!components_.empty()) components_.pop_back();
}

Handle<GameObject> GameObject::Create(std::string name) {
    return HandleOf(Engine::Require().CreateObject(std::move(name)));
}

Handle<GameObject> GameObject::Find(std::string_view name) {
    Engine* e = Engine::Current();
    return e ? e->FindObject(name, false) : Handle<GameObject>();
}

Handle<GameObject> GameObject::FindIncludingInactive(std::string_view name) {
    Engine* e = Engine::Current();
    return e ? e->FindObject(name, true) : Handle<GameObject>();
}

void GameObject::Attach(std::unique_ptr<Component> component, unsigned hookMask) {
    Component& c = *component;
    c.gameObject_ = this;
    components_.push_back(std::move(component));
    if (auto* b = dynamic_cast<Behaviour*>(&c)) {
        b->hooks_ = hookMask;
        Engine::Require().OnBehaviourAttached(*b);
    }
}

void GameObject::SetActive(bool active) {
    if (activeSelf_ == active) return;
    activeSelf_ = active;
    RefreshActive();
}

// Recomputes activeInHierarchy for this object and its subtree, delivering
// Awake/OnEnable or OnDisable to the behaviours whose state changed.
void GameObject::RefreshActive() {
    bool now = activeSelf_ && (!parent_ || parent_->activeInHierarchy_);
    if (now != activeInHierarchy_) {
        activeInHierarchy_ = now;
        Engine* e = Engine::Current();
        // Index loop: a hook may add components to this object.
        for (std::size_t i = 0; i < components_.size(); ++i) {
            auto* b = dynamic_cast<Behaviour*>(components_[i].get());
            if (b && e) e->RefreshBehaviour(*b);
        }
    }
    std::vector<GameObject*> kids = children_;
    for (GameObject* child : kids) child->RefreshActive();
}

void GameObject::SetParent(const Handle<GameObject>& parentHandle) {
    GameObject* parent = parentHandle.get();
    for (GameObject* p = parent; p; p = p->parent_)
        if (p == this) throw std::invalid_argument("a game object cannot be its own ancestor");
    if (parent == parent_) return;
    if (parent_) {
        auto& siblings = parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    parent_ = parent;
    if (parent_) parent_->children_.push_back(this);
    RefreshActive();
}

Handle<GameObject> GameObject::parent() const { return parent_ ? HandleOf(*parent_) : Handle<GameObject>(); }

std::vector<Handle<GameObject>> GameObject::children() const {
    std::vector<Handle<GameObject>> out;
    out.reserve(children_.size());
    for (GameObject* c : children_) out.push_back(HandleOf(*c));
    return out;
}

}  // namespace engine
