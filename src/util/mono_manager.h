// MonoManager<T>: a behaviour base that gives T one instance for the life of
// the application, on a scene object of its own named after T's full type
// name and kept across scene changes.
//
//   class IronSourceManager : public MonoManager<IronSourceManager> { ... };
//   IronSourceManager::Instance().Init();
//
// A T put into a scene by other means is not registered: the first use of
// Instance() makes its own.
#pragma once

#include "engine/behaviour.h"
#include "engine/game_object.h"

#include <string>
#include <typeinfo>

namespace Util {
// "Ns.Type" for a C++ type Ns::Type (demangled, "::" written as ".").
std::string FullTypeName(const std::type_info& type);
}  // namespace Util

template <typename T>
class MonoManager : public engine::Behaviour {
public:
    // The instance, made anew when there is none or it has been destroyed.
    static T& Instance() {
        if (!instance || instance->isDestroyPending() || instance->gameObject().isDestroyPending()) {
            auto object = engine::GameObject::Create(Util::FullTypeName(typeid(T)));
            engine::Object::DontDestroyOnLoad(*object);
            instance = object->template AddComponent<T>();
        }
        return *instance;
    }

protected:
    static inline engine::Handle<T> instance;
};
