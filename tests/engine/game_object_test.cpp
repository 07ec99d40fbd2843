// Scene objects: handles, deferred destruction, hierarchy, scene loads.
#include "recorder.h"

#include "engine/behaviour.h"
#include "engine/engine.h"
#include "support/engine_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>

using enginetest::Recorder;
using enginetest::Trace;
using testing::ElementsAre;

namespace {

// Exercises how scene objects and their components live and die: handles, queued destruction,
// parenting, lookup by name and type, scene loads, and the storage that components are placed in.
// Objects are made through static calls that take no engine, so a support::TestEngine has to exist
// before the first Create. Destroy only queues its target; the removal happens inside Step, which
// is why checks come in pairs, before and after a step. Recorder components write their hooks into
// a Trace, which turns the order of life-cycle events into a list that can be compared.
struct Marker : engine::Behaviour {
    int value = 0;
};
// Differs from Marker in nothing but its type, which is all the typed lookups and casts need to
// tell them apart.
struct Other : engine::Behaviour {};

TEST(GameObject, HandlesReadAsGoneOnceTheObjectIsDestroyed) {
    support::TestEngine t;
    auto go = engine::GameObject::Create("thing");
    auto marker = go->AddComponent<Marker>();
    // Both extra handles are taken before the destruction, one through the base type and one as a
    // plain copy, to show that every handle to a target goes dead and not just the one passed to
    // Destroy.
    engine::Handle<engine::Behaviour> asBase = marker;
    engine::Handle<engine::GameObject> copy = go;

    engine::Object::Destroy(go);
    EXPECT_TRUE(go->isDestroyPending());
    EXPECT_TRUE(marker.alive()) << "alive until the end of the frame";
    t->Step(0.02);

    for (bool alive : {go.alive(), copy.alive(), marker.alive(), asBase.alive()}) EXPECT_FALSE(alive);
    EXPECT_EQ(go.get(), nullptr);
    EXPECT_TRUE(go == nullptr);
    // Reaching through a dead handle throws instead of dereferencing null. Code that expects the
    // object may be gone has to ask alive(), get() or compare with nullptr first.
    EXPECT_THROW(go->name(), engine::MissingObjectError);
    EXPECT_THROW(marker->value = 1, engine::MissingObjectError);
    engine::Object::Destroy(go);  // destroying a gone object is harmless
    EXPECT_EQ(t->objectCount(), 0u);
}

TEST(GameObject, DestroyingAComponentKeepsTheObject) {
    // Declared before the engine so that it is destroyed after it: recorders may still write here
    // while the engine tears down.
    Trace trace;
    support::TestEngine t;
    auto go = engine::GameObject::Create("o");
    // With false the recorder leaves the per-frame hooks out of the trace, so two steps add only
    // life-cycle entries.
    auto r = go->AddComponent<Recorder>(trace, "r", false);
    auto m = go->AddComponent<Marker>();
    t->Step(0.02);
    engine::Object::Destroy(r);
    // Lookup and handles disagree on purpose here: the pending component is already hidden from
    // GetComponent, while its handle stays alive until the step ends.
    EXPECT_EQ(go->GetComponent<Recorder>(), nullptr) << "a component on its way out is not found";
    t->Step(0.02);
    EXPECT_FALSE(r.alive());
    EXPECT_TRUE(go.alive());
    EXPECT_TRUE(m.alive());
    EXPECT_EQ(go->componentCount(), 1u);
    EXPECT_THAT(trace, ElementsAre("r.Awake", "r.OnEnable", "r.Start", "r.OnDisable", "r.OnDestroy"));
}

TEST(GameObject, GetComponentFindsByTypeInAttachmentOrder) {
    support::TestEngine t;
    auto go = engine::GameObject::Create("o");
    auto first = go->AddComponent<Marker>();
    auto second = go->AddComponent<Marker>();
    go->AddComponent<Other>();
    EXPECT_EQ(go->GetComponent<Marker>(), first);
    EXPECT_EQ(go->GetComponents<Marker>().size(), 2u);
    // Asking for the base type matches every attached component: two Markers and one Other.
    EXPECT_EQ(go->GetComponents<engine::Behaviour>().size(), 3u);
    // A lookup made on a component searches the object it is attached to, so both calls reach the
    // same Other.
    EXPECT_EQ(second->GetComponent<Other>().get(), go->GetComponent<Other>().get());
    EXPECT_EQ(first->name(), "o");
    EXPECT_EQ(go->GetComponent<Recorder>(), nullptr);
    engine::Handle<engine::Behaviour> base = second;
    // As compares the real type of the component behind the base handle. A mismatch gives a null
    // handle, not an exception.
    EXPECT_EQ(base.As<Marker>(), second);
    EXPECT_EQ(base.As<Other>(), nullptr);
}

TEST(GameObject, FindSkipsInactiveAndDestroyedObjects) {
    support::TestEngine t;
    auto a = engine::GameObject::Create("same");
    auto b = engine::GameObject::Create("same");
    // With equal names the object created first wins, so the second object only shows up once the
    // first is inactive.
    EXPECT_EQ(engine::GameObject::Find("same"), a);
    a->SetActive(false);
    EXPECT_EQ(engine::GameObject::Find("same"), b);
    EXPECT_EQ(engine::GameObject::FindIncludingInactive("same"), a);
    engine::Object::Destroy(b);
    t->Step(0.02);
    // Null for two different reasons: one object is destroyed, the other still exists but is
    // inactive.
    EXPECT_EQ(engine::GameObject::Find("same"), nullptr);
    EXPECT_EQ(engine::GameObject::Find("none"), nullptr);
}

TEST(GameObject, DestroyingAParentTakesItsChildren) {
    Trace trace;
    support::TestEngine t;
    auto root = engine::GameObject::Create("root");
    auto child = engine::GameObject::Create("child");
    auto grandchild = engine::GameObject::Create("grandchild");
    child->SetParent(root);
    grandchild->SetParent(child);
    root->AddComponent<Recorder>(trace, "root", false);
    grandchild->AddComponent<Recorder>(trace, "gc", false);
    // Awake and OnEnable were written during AddComponent already; clearing them lets the expected
    // list begin with the step.
    trace.clear();
    EXPECT_EQ(root->children().size(), 1u);
    EXPECT_EQ(grandchild->parent(), child);
    engine::Object::Destroy(root);
    engine::Object::Destroy(grandchild);  // queued too: must not be destroyed twice
    t->Step(0.02);
    EXPECT_FALSE(child.alive());
    EXPECT_FALSE(grandchild.alive());
    // Both recorders still get Start, because destruction waits for the end of the frame. Then the
    // descendant is torn down completely before its ancestor, and queueing the grandchild
    // separately adds no second OnDisable or OnDestroy.
    EXPECT_THAT(trace, ElementsAre("root.Start", "gc.Start", "gc.OnDisable", "gc.OnDestroy", "root.OnDisable",
                                   "root.OnDestroy"));
}

TEST(GameObject, ParentCannotBecomeItsOwnDescendant) {
    support::TestEngine t;
    auto a = engine::GameObject::Create("a");
    auto b = engine::GameObject::Create("b");
    b->SetParent(a);
    // The first call would close a loop of two, the second a loop of one. Both are refused, and
    // the two root objects counted at the end show that the hierarchy was left intact.
    EXPECT_THROW(a->SetParent(b), std::invalid_argument);
    EXPECT_THROW(a->SetParent(a), std::invalid_argument);
    b->SetParent(nullptr);
    EXPECT_TRUE(a->children().empty());
    EXPECT_EQ(t->rootObjects().size(), 2u);
}

TEST(GameObject, OnDestroyMayDestroyOthersInTheSameStage) {
    support::TestEngine t;
    struct Chain : engine::Behaviour {
        engine::Handle<engine::GameObject> next;
        // Adds to the destruction queue while that queue is being worked off. One step must
        // therefore go on until nothing is left: a queues b, b queues c, and c ends the chain
        // because it carries no such component.
        void OnDestroy() override { engine::Object::Destroy(next); }
    };
    auto a = engine::GameObject::Create("a");
    auto b = engine::GameObject::Create("b");
    auto c = engine::GameObject::Create("c");
    a->AddComponent<Chain>()->next = b;
    b->AddComponent<Chain>()->next = c;
    engine::Object::Destroy(a);
    t->Step(0.02);
    EXPECT_FALSE(a.alive());
    EXPECT_FALSE(b.alive());
    EXPECT_FALSE(c.alive());
}

TEST(GameObject, SceneLoadKeepsOnlyObjectsMarkedToSurvive) {
    support::TestEngine t;
    auto keep = engine::GameObject::Create("keep");
    auto keepChild = engine::GameObject::Create("keepChild");
    keepChild->SetParent(keep);
    engine::Object::DontDestroyOnLoad(*keepChild);  // marks the root
    auto viaComponent = engine::GameObject::Create("viaComponent");
    // Marking a component marks the object that owns it.
    engine::Object::DontDestroyOnLoad(*viaComponent->AddComponent<Marker>());
    auto drop = engine::GameObject::Create("drop");
    // Only requests the load. The switch happens in the next step, so the unmarked object is still
    // alive right after this call.
    t->LoadScene("Second");
    EXPECT_TRUE(drop.alive());
    t->Step(0.02);
    EXPECT_TRUE(keep.alive());
    EXPECT_TRUE(keepChild.alive());
    EXPECT_TRUE(viaComponent.alive());
    EXPECT_FALSE(drop.alive());
    EXPECT_TRUE(keep->survivesSceneLoad());
    EXPECT_EQ(t->activeSceneName(), "Second");
}

TEST(GameObject, ManyObjectsComeAndGoWithoutLosingTrack) {
    support::TestEngine t;
    struct Tick : engine::Behaviour {
        int* count;
        explicit Tick(int* c) : count(c) {}
        void Update() override { ++*count; }
    };
    int updates = 0;
    std::vector<engine::Handle<engine::GameObject>> objects;
    for (int i = 0; i < 1000; ++i) {
        objects.push_back(engine::GameObject::Create("o" + std::to_string(i)));
        objects.back()->AddComponent<Tick>(&updates);
    }
    t->Step(0.02);
    EXPECT_EQ(updates, 1000);
    // Takes the even indices, 500 objects. They still update in the coming frame, giving 1000 +
    // 1000 = 2000, and only the 500 odd ones add to the frame after, giving 2500.
    for (int i = 0; i < 1000; i += 2) engine::Object::Destroy(objects[i]);
    t->Step(0.02);
    EXPECT_EQ(updates, 2000) << "destroyed objects still update in their last frame";
    t->Step(0.02);
    EXPECT_EQ(updates, 2500);
    EXPECT_EQ(t->objectCount(), 500u);
    EXPECT_EQ(t->behaviourCount(), 500u);
    EXPECT_EQ(engine::GameObject::Find("o999"), objects[999]);
}

// Components come from a pool carved in blocks: bodies that span several
// blocks, of sizes that do not divide a block, must never overlap, and a
// released slot is handed out again. Under AddressSanitizer the pool is off
// (every component is its own allocation, held in quarantine once freed).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__. The feature
// query has a nested #if of its own because a preprocessor without __has_feature could not parse
// the call.
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif
#else
constexpr bool kPooled = true;
#endif

// Each size is a separate component type. The body has no defined content until Fill runs, so
// Holds means something only afterwards.
template <std::size_t Bytes>
struct Filled : engine::Behaviour {
    unsigned char body[Bytes];
    void Fill(unsigned char v) { std::fill(std::begin(body), std::end(body), v); }
    bool Holds(unsigned char v) const {
        return std::all_of(std::begin(body), std::end(body), [v](unsigned char b) { return b == v; });
    }
};

// Fills every body with its own pattern and checks them all only after the last one is written, so
// a late body that runs into an early one is noticed. It then frees every second component,
// refills the gaps and checks that the survivors kept their pattern.
template <std::size_t Bytes>
void CheckPooledBodies(int count) {
    support::TestEngine t;
    auto go = engine::GameObject::Create("pool");
    std::vector<Filled<Bytes>*> parts;
    for (int i = 0; i < count; ++i) {
        auto* c = go->AddComponent<Filled<Bytes>>().get();
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c) % alignof(std::max_align_t), 0u);
        // The cast wraps at 256, so bodies 0 and 256 share a value, but bodies made one after the
        // other always differ.
        c->Fill(static_cast<unsigned char>(i));
        parts.push_back(c);
    }
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(parts[i]->Holds(static_cast<unsigned char>(i))) << Bytes << "-byte body " << i << " overwritten";
    // Keeps the addresses for comparison only; after the step they no longer point to live
    // components.
    std::set<void*> released;
    for (int i = 0; i < count; i += 2) {
        released.insert(parts[i]);
        engine::Object::Destroy(*parts[i]);
    }
    t->Step(0.02);
    int reused = 0;
    for (int i = 0; i < count / 2; ++i) {
        auto* c = go->AddComponent<Filled<Bytes>>().get();
        // 0xEE is even, while the surviving bodies have odd indices and so hold odd values. A new
        // body written over a survivor can therefore never go unnoticed.
        c->Fill(0xEE);
        reused += released.count(c) ? 1 : 0;
    }
    // Reuse of addresses is promised by the pool alone, so larger bodies and sanitizer builds skip
    // this check but still run the overlap checks.
    if (kPooled && Bytes <= 1024) {
        EXPECT_EQ(reused, count / 2) << "released slots are reused before new ones are carved";
    }
    for (int i = 1; i < count; i += 2)
        EXPECT_TRUE(parts[i]->Holds(static_cast<unsigned char>(i))) << Bytes << "-byte body " << i << " overwritten";
}

TEST(GameObject, PooledComponentsNeverOverlapAcrossBlocks) {
    CheckPooledBodies<8>(9000);    // a small class, several blocks
    CheckPooledBodies<200>(1000);  // a size that does not divide a block
    CheckPooledBodies<900>(300);   // near the largest pooled size
    CheckPooledBodies<4000>(40);   // too big for the pool
}

}  // namespace
