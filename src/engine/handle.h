// Handles to scene objects and components that can tell when their object is
// gone. Code keeps handles, never raw pointers: a handle to a destroyed object
// reads as empty (get() is null, bool is false) and using it through -> throws
// MissingObjectError, so a late call fails safely instead of touching freed
// memory.
//
// Design note: every engine Object owns a small shared "life" block that
// points back at it; destruction clears the pointer. A handle shares the
// block, so it stays safe to ask after the object itself is freed. Destroy()
// is deferred to the end of the frame: until then the object is still there
// (isDestroyPending() tells it is on its way out).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace engine {

class Object;

// Using a handle whose object is gone.
class MissingObjectError : public std::logic_error {
public:
    explicit MissingObjectError(const std::string& what) : std::logic_error(what) {}
};

namespace detail {
struct ObjectLife {
    Object* object = nullptr;
    std::uint64_t id = 0;
    bool destroyPending = false;
};
}  // namespace detail

template <typename T>
class Handle {
public:
    Handle() = default;
    Handle(std::nullptr_t) {}
    // A handle to a live object (see also engine::HandleOf).
    Handle(std::shared_ptr<detail::ObjectLife> life, T* object) : life_(std::move(life)), object_(object) {}
    // Upcasts: a Handle<Derived> converts to a Handle<Base>.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Handle(const Handle<U>& other) : life_(other.life()), object_(other.get()) {}

    // The object, or null when it is gone (or the handle is empty).
    T* get() const { return life_ && life_->object ? object_ : nullptr; }
    explicit operator bool() const { return get() != nullptr; }
    bool alive() const { return get() != nullptr; }
    // Throws MissingObjectError when the object is gone.
    T* operator->() const { return &Require(); }
    T& operator*() const { return Require(); }
    T& Require() const {
        T* p = get();
        if (!p) throw MissingObjectError("the object of this handle has been destroyed");
        return *p;
    }
    void reset() {
        life_.reset();
        object_ = nullptr;
    }

    // Two handles are equal when they name the same object, or both are gone/empty.
    template <typename U>
    bool operator==(const Handle<U>& other) const {
        return static_cast<const void*>(get()) == static_cast<const void*>(other.get());
    }
    bool operator==(std::nullptr_t) const { return get() == nullptr; }

    // Downcast: empty when the object is not a U.
    template <typename U>
    Handle<U> As() const {
        U* p = dynamic_cast<U*>(get());
        return p ? Handle<U>(life_, p) : Handle<U>();
    }

    const std::shared_ptr<detail::ObjectLife>& life() const { return life_; }

private:
    std::shared_ptr<detail::ObjectLife> life_;
    T* object_ = nullptr;
};

}  // namespace engine
