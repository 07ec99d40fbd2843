// The component types templates know, by the names scripts use
// ("engine.ui.Image", "Assets.UI.ScrollList"), with their fields. The engine's
// UI types are built in; a layer above adds its own through a filler
// installed once (the bindings layer does it for the whole program).
//
//   types.Type<Image>("engine.ui.Image")
//       .Field("color", &Image::color)
//       .Field("raycastTarget", &Image::raycastTarget);
#pragma once

#include "engine/game_object.h"
#include "engine/ui/math.h"
#include "engine/ui/template.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace engine::ui {

// While a template is checked: which ids exist and which types they carry.
struct TemplateCheck {
    // id -> the component type names of that object.
    const std::map<std::string, std::vector<std::string>>* ids = nullptr;
    const Template* source = nullptr;
};
// While a copy is filled: the objects made, by id.
struct TemplateApply {
    const std::map<std::string, GameObject*>* ids = nullptr;
    const Template* source = nullptr;
};
// While a live tree is read.
struct TemplateCapture {
    // Maps from object to id, the opposite direction to the map in TemplateApply, because capture
    // starts from live objects.
    const std::unordered_map<const GameObject*, std::string>* ids = nullptr;
    Template* target = nullptr;
};

// One field with its C++ type erased. The Builder puts the TemplateValue functions for the
// member's type into the three function objects, so callers handle any field through JSON and a
// Component. Run check first: apply converts the value without testing it again.
struct TemplateField {
    std::string name;
    // What the field takes, for people ("a whole number", "[x, y]").
    std::string kind;
    // An error text for a value that does not fit; empty when it fits.
    std::function<std::string(const nlohmann::json&, const TemplateCheck&)> check;
    // The component must really be of the type the field was registered for. The Builder's
    // functions downcast with static_cast, which does not verify it; the same holds for capture.
    std::function<void(Component&, const nlohmann::json&, const TemplateApply&)> apply;
    std::function<nlohmann::json(const Component&, TemplateCapture&)> capture;
};

struct TemplateComponentType {
    std::string name;
    // std::type_index has no default constructor, so void stands in until Open sets the real type.
    std::type_index type = typeid(void);
    // Adds one (or, for the RectTransform, takes the one there).
    std::function<Component&(GameObject&)> add;
    // Throws a pointer of the type, so a reference check can ask whether it
    // is a kind of another type without an object at hand.
    void (*throwPointer)() = nullptr;
    // Kept in registration order. Nothing rejects a repeated name.
    std::vector<TemplateField> fields;
    const TemplateField* Field(const std::string& name) const;
    // Lets the exception machinery do the type test: the record of Image throws an Image*, and
    // catch (C*) takes it when C is Image or a public, unambiguous base such as Component.
    // throwPointer must be set, which Type and ExistingType do. Each call costs a thrown
    // exception, so keep it to checks rather than work done every frame.
    template <typename C>
    bool IsA() const {
        try {
            throwPointer();
        } catch (C*) {
            return true;
        } catch (...) {}
        // Reached when the thrown pointer did not convert to C*; the catch-all above keeps it from
        // leaving the function.
        return false;
    }
};

// How a value of type V reads from and writes to JSON. Specialised below for
// the kinds templates hold; an enumeration reads by number or by the names
// given with EnumNames.
template <typename V, typename = void>
struct TemplateValue;

// The general case has no names, so an enumeration without a specialisation is read and written as
// a number only. A specialisation has to be visible wherever a field of that enumeration is
// registered.
template <typename E>
struct EnumNames {
    static const std::vector<std::pair<const char*, E>>& names() {
        static const std::vector<std::pair<const char*, E>> none;
        return none;
    }
};

// What a template value of type V is written as, for the reference.
template <typename V>
std::string TemplateKindOf();

// Holds one record per name and hands out pointers to them. Registration goes through Type or
// ExistingType, which open the record and return a Builder that appends its fields. Records are
// not removed, so pointers from Find last as long as the registry.
class TemplateTypes {
public:
    static TemplateTypes& Global();
    // The filler runs once, when Global() is first used after it is installed.
    static void InstallFiller(void (*filler)(TemplateTypes&));

    // Appends fields to one record and returns itself, so calls can be chained. It holds only a
    // reference to the record, so copies of a builder add to the same type, and it must not
    // outlive the registry.
    template <typename T>
    class Builder {
    public:
        Builder(TemplateComponentType& type) : type_(type) {}
        // A data member of T or of a base of T.
        template <typename V, typename B>
        Builder& Field(std::string name, V B::*member) {
            // B is deduced from the member pointer and is the class that declares the member,
            // which for an inherited member is a base of T rather than T itself.
            static_assert(std::is_base_of_v<B, T>, "the field's class must be T or a base of it");
            TemplateField f;
            f.name = std::move(name);
            f.kind = TemplateKindOf<V>();
            // TemplateValue has no general definition, so a field whose type lacks a
            // specialisation fails to compile here rather than when a template is loaded.
            f.check = [](const nlohmann::json& j, const TemplateCheck& c) { return TemplateValue<V>::Check(j, c); };
            // The member pointer is captured by value, so the function stays usable after the
            // builder is gone.
            f.apply = [member](Component& c, const nlohmann::json& j, const TemplateApply& a) {
                static_cast<T&>(c).*member = TemplateValue<V>::Read(j, a);
            };
            f.capture = [member](const Component& c, TemplateCapture& cap) {
                return TemplateValue<V>::Write(static_cast<const T&>(c).*member, cap);
            };
            type_.fields.push_back(std::move(f));
            return *this;
        }
        // A field reached through a getter and a setter.
        template <typename V, typename G, typename S>
        Builder& Property(std::string name, G getter, S setter) {
            // V is named by the caller because it cannot be deduced from the accessors. The getter
            // is called with a const T&, the setter with a T& and a V.
            TemplateField f;
            f.name = std::move(name);
            f.kind = TemplateKindOf<V>();
            f.check = [](const nlohmann::json& j, const TemplateCheck& c) { return TemplateValue<V>::Check(j, c); };
            f.apply = [setter](Component& c, const nlohmann::json& j, const TemplateApply& a) {
                setter(static_cast<T&>(c), TemplateValue<V>::Read(j, a));
            };
            f.capture = [getter](const Component& c, TemplateCapture& cap) {
                return TemplateValue<V>::Write(getter(static_cast<const T&>(c)), cap);
            };
            type_.fields.push_back(std::move(f));
            return *this;
        }

    private:
        TemplateComponentType& type_;
    };

    // Registers T so that add creates a new component on each call. Using a name again reopens its
    // record, and the new fields join those already there.
    template <typename T>
    Builder<T> Type(std::string name) {
        TemplateComponentType& t = Open(name, typeid(T));
        t.add = [](GameObject& o) -> Component& { return *o.AddComponent<T>(); };
        // The cast gives the null pointer the type T*. A plain nullptr would match a handler for
        // any pointer type, and IsA would then say yes to everything.
        t.throwPointer = [] { throw static_cast<T*>(nullptr); };
        return Builder<T>(t);
    }
    // For a type every object already has (the RectTransform).
    template <typename T>
    Builder<T> ExistingType(std::string name, std::function<Component&(GameObject&)> take) {
        TemplateComponentType& t = Open(name, typeid(T));
        // The caller's function takes the place of AddComponent, so add can return a component the
        // object already has.
        t.add = std::move(take);
        t.throwPointer = [] { throw static_cast<T*>(nullptr); };
        return Builder<T>(t);
    }

    // Both lookups scan the records in order and return null when nothing matches.
    const TemplateComponentType* Find(const std::string& name) const;
    const TemplateComponentType* Find(std::type_index type) const;
    std::vector<std::string> Names() const;

private:
    TemplateComponentType& Open(const std::string& name, std::type_index type);
    // Held by pointer so that the records keep their addresses when the vector grows; builders and
    // results of Find refer to them directly.
    std::vector<std::unique_ptr<TemplateComponentType>> types_;
};

// ---- values -----------------------------------------------------------------

namespace detail {
// These error texts follow the rule of TemplateField::check: an empty text means the value fits. n
// is the number of elements expected, such as 2 for a Vector2.
std::string NumberError(const nlohmann::json& j);
std::string VectorError(const nlohmann::json& j, std::size_t n);
std::string KindOf(const nlohmann::json& j);
// The object of a {"ref": id} value, its component type names (for checks),
// or an error text.
std::string CheckRef(const nlohmann::json& j, const TemplateCheck& c, const std::vector<std::string>** types);
// Callers turn a null result into an empty handle.
GameObject* ReadRef(const nlohmann::json& j, const TemplateApply& a);
// o is null when the handle being written is empty.
nlohmann::json WriteRef(GameObject* o, TemplateCapture& c);

// Whether an integer value fits V, compared before any narrowing (2^63 and up
// parse as unsigned).
template <typename V>
bool FitsInteger(const nlohmann::json& j) {
    using L = std::numeric_limits<V>;
    // j must already be known to hold an integer. For V = std::int64_t, 2^63 read as signed would
    // turn into -2^63 and pass; compared as unsigned with 2^63 - 1 it is refused.
    if (j.is_number_unsigned()) return j.get<std::uint64_t>() <= static_cast<std::uint64_t>(L::max());
    const auto x = j.get<std::int64_t>();
    // For an unsigned V the sign is tested first and the limit compared as unsigned. The largest
    // std::uint64_t cast to std::int64_t would be -1, which would refuse every valid value.
    if constexpr (std::is_signed_v<V>)
        return x >= static_cast<std::int64_t>(L::min()) && x <= static_cast<std::int64_t>(L::max());
    else return x >= 0 && static_cast<std::uint64_t>(x) <= static_cast<std::uint64_t>(L::max());
}
}  // namespace detail

// Covers whole and floating-point numbers. bool is arithmetic too, but has its own specialisation
// so that it takes true and false and not numbers.
template <typename V>
struct TemplateValue<V, std::enable_if_t<std::is_arithmetic_v<V> && !std::is_same_v<V, bool>>> {
    static std::string Check(const nlohmann::json& j, const TemplateCheck&) {
        if constexpr (std::is_integral_v<V>) {
            // The JSON library keeps 3.0 as a floating-point number, so it is refused here
            // although its value is whole.
            if (!j.is_number_integer()) return "expected a whole number, got " + detail::KindOf(j);
            // Tested before Read narrows the value: for std::uint8_t, 300 is refused with the
            // range 0 to 255 instead of becoming 44.
            if (!detail::FitsInteger<V>(j))
                return "expected a whole number from " + std::to_string(std::numeric_limits<V>::min()) + " to " +
                       std::to_string(std::numeric_limits<V>::max()) + ", got " + j.dump();
            return {};
        } else {
            return detail::NumberError(j);
        }
    }
    // Converts without a range test, so it depends on Check having passed.
    static V Read(const nlohmann::json& j, const TemplateApply&) { return j.get<V>(); }
    // A float is stored as a double, which holds it exactly, so it reads back as the same float.
    static nlohmann::json Write(V v, TemplateCapture&) { return v; }
};
// Strict in both directions: 0 and 1 are not taken for false and true.
template <>
struct TemplateValue<bool> {
    static std::string Check(const nlohmann::json& j, const TemplateCheck&) {
        return j.is_boolean() ? std::string() : "expected true or false, got " + detail::KindOf(j);
    }
    static bool Read(const nlohmann::json& j, const TemplateApply&) { return j.get<bool>(); }
    static nlohmann::json Write(bool v, TemplateCapture&) { return v; }
};
template <>
struct TemplateValue<std::string> {
    static std::string Check(const nlohmann::json& j, const TemplateCheck&) {
        return j.is_string() ? std::string() : "expected a text, got " + detail::KindOf(j);
    }
    static std::string Read(const nlohmann::json& j, const TemplateApply&) { return j.get<std::string>(); }
    static nlohmann::json Write(const std::string& v, TemplateCapture&) { return v; }
};
template <>
struct TemplateValue<Vector2> {
    static std::string Check(const nlohmann::json& j, const TemplateCheck&) { return detail::VectorError(j, 2); }
    // Indexing a const JSON array does not test bounds, so the length must have been confirmed by
    // Check. The other fixed-size types below rely on the same.
    static Vector2 Read(const nlohmann::json& j, const TemplateApply&) {
        return {j[0].get<float>(), j[1].get<float>()};
    }
    // The braces build a JSON array. The library makes an object from such a list only when each
    // element is itself a pair starting with a string.
    static nlohmann::json Write(Vector2 v, TemplateCapture&) { return {v.x, v.y}; }
};
template <>
struct TemplateValue<Vector3> {
    static std::string Check(const nlohmann::json& j, const TemplateCheck&) { return detail::VectorError(j, 3); }
    static Vector3 Read(const nlohmann::json& j, const TemplateApply&) {
        return {j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
    }
    static nlohmann::json Write(Vector3 v, TemplateCapture&) { return {v.x, v.y, v.z}; }
};
template <>
struct TemplateValue<Color> {
    static std::string Check(const nlohmann::json& j, const TemplateCheck&) { return detail::VectorError(j, 4); }
    static Color Read(const nlohmann::json& j, const TemplateApply&) {
        return {j[0].get<float>(), j[1].get<float>(), j[2].get<float>(), j[3].get<float>()};
    }
    static nlohmann::json Write(Color v, TemplateCapture&) { return {v.r, v.g, v.b, v.a}; }
};
template <>
struct TemplateValue<Color32> {
    static std::string Check(const nlohmann::json& j, const TemplateCheck&) {
        if (!j.is_array() || j.size() != 4) return "expected [r, g, b, a] from 0 to 255, got " + detail::KindOf(j);
        // Read narrows each element to a byte, where 256 would become 0, so the range is tested on
        // the wide value. Numbers from 2^63 up come out negative as long long and are refused as
        // well.
        for (const auto& c : j)
            if (!c.is_number_integer() || c.get<long long>() < 0 || c.get<long long>() > 255)
                return "expected [r, g, b, a] from 0 to 255, got " + j.dump();
        return {};
    }
    static Color32 Read(const nlohmann::json& j, const TemplateApply&) {
        return {j[0].get<std::uint8_t>(), j[1].get<std::uint8_t>(), j[2].get<std::uint8_t>(), j[3].get<std::uint8_t>()};
    }
    static nlohmann::json Write(Color32 v, TemplateCapture&) { return {v.r, v.g, v.b, v.a}; }
};
// Works for any element type that has a TemplateValue, lists of lists included, by passing each
// element on. An empty list fits.
template <typename V>
struct TemplateValue<std::vector<V>> {
    static std::string Check(const nlohmann::json& j, const TemplateCheck& c) {
        if (!j.is_array()) return "expected a list, got " + detail::KindOf(j);
        // Stops at the first bad element and puts its index in front: [1, 2, "x"] for a list of
        // int gives an error starting with "[2]: expected a whole number". Nested lists chain
        // their indices.
        for (std::size_t i = 0; i < j.size(); ++i)
            if (auto e = TemplateValue<V>::Check(j[i], c); !e.empty()) return "[" + std::to_string(i) + "]: " + e;
        return {};
    }
    static std::vector<V> Read(const nlohmann::json& j, const TemplateApply& a) {
        std::vector<V> out;
        for (const auto& e : j) out.push_back(TemplateValue<V>::Read(e, a));
        return out;
    }
    static nlohmann::json Write(const std::vector<V>& v, TemplateCapture& c) {
        // Starts as an explicit array, so an empty vector is written as [] and not as null, which
        // Check would refuse.
        nlohmann::json out = nlohmann::json::array();
        for (const auto& e : v) out.push_back(TemplateValue<V>::Write(e, c));
        return out;
    }
};
template <typename E>
struct TemplateValue<E, std::enable_if_t<std::is_enum_v<E>>> {
    static std::string Check(const nlohmann::json& j, const TemplateCheck&) {
        // Any number that fits an int passes, even if no enumerator has that value.
        if (j.is_number_integer() && detail::FitsInteger<int>(j)) return {};
        if (j.is_string())
            for (const auto& [n, v] : EnumNames<E>::names())
                if (j.get<std::string>() == n) return {};
        std::string names;
        for (const auto& [n, v] : EnumNames<E>::names()) names += (names.empty() ? "" : ", ") + std::string(n);
        return "expected a number" + (names.empty() ? std::string() : " or one of " + names) + ", got " + j.dump();
    }
    static E Read(const nlohmann::json& j, const TemplateApply&) {
        // A string that matches no name falls through to get<int>(), which throws; Check refuses
        // such a string beforehand.
        if (j.is_string())
            for (const auto& [n, v] : EnumNames<E>::names())
                if (j.get<std::string>() == n) return v;
        return static_cast<E>(j.get<int>());
    }
    static nlohmann::json Write(E v, TemplateCapture&) {
        // Prefers the name, so ScrollRect::MovementType::Elastic is written as "Elastic". A value
        // without a name is written as its number, and Read accepts both forms.
        for (const auto& [n, e] : EnumNames<E>::names())
            if (e == v) return n;
        return static_cast<int>(v);
    }
};
template <>
struct TemplateValue<Handle<GameObject>> {
    static std::string Check(const nlohmann::json& j, const TemplateCheck& c) {
        // CheckRef needs somewhere to put the component types, but any object will do for this
        // field, so they are not looked at.
        const std::vector<std::string>* types = nullptr;
        return detail::CheckRef(j, c, &types);
    }
    static Handle<GameObject> Read(const nlohmann::json& j, const TemplateApply& a) {
        GameObject* o = detail::ReadRef(j, a);
        return o ? o->handle() : Handle<GameObject>();
    }
    static nlohmann::json Write(const Handle<GameObject>& v, TemplateCapture& c) {
        return detail::WriteRef(v.get(), c);
    }
};
// A reference to a component is written as a reference to its object. Check makes sure that the
// object carries a fitting component, and Read fetches it from the object that was made.
template <typename C>
struct TemplateValue<Handle<C>, std::enable_if_t<std::is_base_of_v<Component, C>>> {
    static std::string Check(const nlohmann::json& j, const TemplateCheck& c) {
        const std::vector<std::string>* types = nullptr;
        // No error and no type list means there is nothing to compare with, so the value passes.
        if (auto e = detail::CheckRef(j, c, &types); !e.empty() || !types) return e;
        // One component that is a C or derives from it is enough. Names the registry does not know
        // are skipped.
        for (const auto& name : *types)
            if (const auto* t = TemplateTypes::Global().Find(name); t && t->IsA<C>()) return {};
        return "the object " + j["ref"].get<std::string>() + " has no component of the field's type";
    }
    static Handle<C> Read(const nlohmann::json& j, const TemplateApply& a) {
        GameObject* o = detail::ReadRef(j, a);
        return o ? o->GetComponent<C>() : Handle<C>();
    }
    static nlohmann::json Write(const Handle<C>& v, TemplateCapture& c) {
        // Only the object is recorded, not which of its components was meant; on reading,
        // GetComponent<C>() settles that.
        return detail::WriteRef(v ? &v->gameObject() : nullptr, c);
    }
};
template <>
struct TemplateValue<std::shared_ptr<Template>> {
    static std::string Check(const nlohmann::json& j, const TemplateCheck& c);
    static std::shared_ptr<Template> Read(const nlohmann::json& j, const TemplateApply& a);
    static nlohmann::json Write(const std::shared_ptr<Template>& v, TemplateCapture& c);
};

namespace detail {
// Lets TemplateKindOf recognise a vector and reach its element type.
template <typename V>
struct IsVector : std::false_type {};
template <typename V>
struct IsVector<std::vector<V>> : std::true_type {
    using Element = V;
};
// Matches a handle to any class, so TemplateKindOf has to deal with Handle<GameObject> before
// asking this.
template <typename V>
struct IsHandle : std::false_type {};
template <typename C>
struct IsHandle<Handle<C>> : std::true_type {};
}  // namespace detail

// Picks the description at compile time, and the order of the tests matters: bool is also an
// integral type, and Handle<GameObject> is also a handle, so each is tested before the wider case.
template <typename V>
std::string TemplateKindOf() {
    if constexpr (std::is_same_v<V, bool>) {
        return "true or false";
    } else if constexpr (std::is_enum_v<V>) {
        std::string names;
        // For ScrollRect::MovementType, with its names registered, the result is "one of
        // Unrestricted, Elastic, Clamped (or its number)".
        for (const auto& [n, v] : EnumNames<V>::names()) names += (names.empty() ? "" : ", ") + std::string(n);
        return names.empty() ? "a whole number" : "one of " + names + " (or its number)";
    } else if constexpr (std::is_integral_v<V>) {
        return "a whole number";
    } else if constexpr (std::is_floating_point_v<V>) {
        return "a number";
    } else if constexpr (std::is_same_v<V, std::string>) {
        return "a text";
    } else if constexpr (std::is_same_v<V, Vector2>) {
        return "[x, y]";
    } else if constexpr (std::is_same_v<V, Vector3>) {
        return "[x, y, z]";
    } else if constexpr (std::is_same_v<V, Color>) {
        return "[r, g, b, a], 0 to 1";
    } else if constexpr (std::is_same_v<V, Color32>) {
        return "[r, g, b, a], 0 to 255";
    } else if constexpr (detail::IsVector<V>::value) {
        // Recurses on the element, so a vector of Vector2 reads "a list of [x, y]".
        return "a list of " + TemplateKindOf<typename detail::IsVector<V>::Element>();
    } else if constexpr (std::is_same_v<V, Handle<GameObject>>) {
        return "{\"ref\": \"id\"}: an object of the template";
    } else if constexpr (detail::IsHandle<V>::value) {
        return "{\"ref\": \"id\"}: an object of the template with the component";
    } else if constexpr (std::is_same_v<V, std::shared_ptr<Template>>) {
        return "{\"template\": \"entry\"}";
    } else {
        // Catches a type that has a TemplateValue but no branch here, so a new kind of value
        // should get a branch as well.
        return "a value";
    }
}

}  // namespace engine::ui
