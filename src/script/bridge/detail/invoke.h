// Turning a C++ callable into an Invoker: the parameter types are read off
// the callable, each argument is converted with Convert<T>, the result is
// pushed. Failures are C++ exceptions; the one error boundary
// (error_boundary.h) turns them into Lua errors.
#pragma once

#include "script/bridge/convert.h"
#include "script/bridge/detail/error_boundary.h"

#include <lua.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace script {

template <typename T>
struct VarArgs;

namespace detail {

// For the direct functions below (classes.cpp): the whole call through the
// Overloads in upvalue 1, as every bound function runs it; and, from inside
// the catch block of a call under way, its failure written into `err`.
int InvokeFromUpvalue(lua_State* L, ErrorBuffer& err) noexcept;
int FailedFromUpvalue(lua_State* L, int nargs, ErrorBuffer& err) noexcept;

// One callable shape of a member: converts the arguments from the stack,
// calls the host, pushes the results and returns their number. Throws on
// failure; the caller is the one error boundary.
struct Invoker {
    virtual ~Invoker() = default;
    virtual int Call(lua_State* L) const = 0;
    int arity = 0;                         // script arguments, self included for methods
    int results = 0;                       // values Call pushes on success
    bool variadic = false;                 // the last parameter is VarArgs
    std::string (*signature)() = nullptr;  // "(string, integer) -> boolean"
    // For a callable without state (a lambda that captures nothing), a
    // lua_CFunction that calls it with exactly its arguments without reading
    // its Overloads first (the upvalue read and the virtual call are a good
    // part of a small call's cost); other argument counts and failures go
    // the usual way, through the Overloads in its upvalue 1.
    lua_CFunction direct = nullptr;
};

// ---- signatures of callables ---------------------------------------------

template <typename R, typename... A>
struct Sig {
    using Result = R;
    using Args = std::tuple<A...>;
};

template <typename F>
struct CallableSig : CallableSig<decltype(&F::operator())> {};
template <typename R, typename... A>
struct CallableSig<R (*)(A...)> : Sig<R, A...> {};
template <typename R, typename... A>
struct CallableSig<R (*)(A...) noexcept> : Sig<R, A...> {};
template <typename C, typename R, typename... A>
struct CallableSig<R (C::*)(A...) const> : Sig<R, A...> {};
template <typename C, typename R, typename... A>
struct CallableSig<R (C::*)(A...) const noexcept> : Sig<R, A...> {};
template <typename C, typename R, typename... A>
struct CallableSig<R (C::*)(A...)> : Sig<R, A...> {};
template <typename C, typename R, typename... A>
struct CallableSig<R (C::*)(A...) noexcept> : Sig<R, A...> {};

template <typename F>
struct IsMemberFn : std::is_member_function_pointer<F> {};

// A member function pointer as a callable taking the object first.
template <typename T, typename M>
struct MemberAdapter;
#define VIRELUNE_MEMBER_ADAPTER(QUAL, SELF)                                                       \
    template <typename T, typename C, typename R, typename... A>                                  \
    struct MemberAdapter<T, R (C::*)(A...) QUAL> {                                                \
        R (C::*fn)(A...) QUAL;                                                                    \
        R operator()(SELF self, A... args) const { return (self.*fn)(std::forward<A>(args)...); } \
    };
VIRELUNE_MEMBER_ADAPTER(, T&)
VIRELUNE_MEMBER_ADAPTER(const, const T&)
VIRELUNE_MEMBER_ADAPTER(noexcept, T&)
VIRELUNE_MEMBER_ADAPTER(const noexcept, const T&)
#undef VIRELUNE_MEMBER_ADAPTER

// ---- argument conversion -------------------------------------------------

template <typename P>
struct IsVarArgs : std::false_type {};
template <typename T>
struct IsVarArgs<VarArgs<T>> : std::true_type {};

template <typename P>
using Param = std::remove_cv_t<std::remove_reference_t<P>>;

template <typename P>
Param<P> ConvertArg(lua_State* L, int stackIndex, int argNumber) {
    using V = Param<P>;
    static_assert(!std::is_lvalue_reference_v<P> || std::is_const_v<std::remove_reference_t<P>>,
                  "a bound parameter cannot be a non-const reference");
    if constexpr (IsVarArgs<V>::value) {
        using E = typename V::value_type;
        V all;
        int top = lua_gettop(L);
        for (int i = stackIndex; i <= top; ++i) {
            try {
                all.push_back(ArgReader<E>::Read(L, i));
            } catch (const ConversionError& e) {
                throw BadArgument{argNumber + (i - stackIndex), e.what()};
            }
        }
        return all;
    } else {
        try {
            return ArgReader<V>::Read(L, stackIndex);
        } catch (const ConversionError& e) {
            throw BadArgument{argNumber, e.what()};
        }
    }
}

// The object a method is called on, as the callable's first parameter wants it.
template <typename T, typename P>
decltype(auto) ConvertSelf(lua_State* L) {
    using V = Param<P>;
    try {
        if constexpr (std::is_pointer_v<V>) {
            return static_cast<V>(CheckObject(L, 1, typeid(T)).object);
        } else if constexpr (std::is_same_v<V, T>) {
            static_assert(std::is_reference_v<P>, "take the object by reference or pointer");
            return *static_cast<T*>(CheckObject(L, 1, typeid(T)).object);
        } else {
            return Convert<V>::Check(L, 1);  // shared_ptr<T>, weak_ptr<T>, handles
        }
    } catch (const ConversionError& e) {
        throw BadArgument{0, e.what()};
    }
}

// How many values a result of type R pushes.
template <typename R>
constexpr int ResultCount() {
    using V = Param<R>;
    if constexpr (std::is_void_v<R>) {
        return 0;
    } else if constexpr (
        requires { std::tuple_size<V>::value; } && !requires { typename V::value_type; }) {
        return static_cast<int>(std::tuple_size_v<V>);
    } else {
        return 1;
    }
}

// The results are made into script values inside a protected call: running
// out of memory there ends that call only, and the result object (a text, a
// list) is destroyed here as usual before the error reaches the script.
template <typename R>
int PushResult(lua_State* L, R&& r) {
    using V = Param<R>;
    if constexpr (
        requires { std::tuple_size<V>::value; } && !requires { typename V::value_type; }) {
        constexpr int n = static_cast<int>(std::tuple_size_v<V>);
        PushProtected(L, n,
                      [&] { std::apply([L](auto&&... xs) { (Convert<Param<decltype(xs)>>::Push(L, xs), ...); }, r); });
        return n;
    } else if constexpr (std::is_arithmetic_v<V>) {
        // A number or a boolean takes no memory to make: no protection needed
        // (the cost of the protected call is a good part of a small call's),
        // and the caller has made room for it (Invoker::results).
        Convert<V>::Push(L, r);
        return 1;
    } else {
        PushProtected(L, 1, [&] { Convert<V>::Push(L, r); });
        return 1;
    }
}

template <typename P>
std::string ParamTypeName() {
    using V = Param<P>;
    if constexpr (IsVarArgs<V>::value) {
        return Convert<typename V::value_type>::TypeName() + "...";
    } else {
        return Convert<V>::TypeName();
    }
}

template <typename R>
std::string ResultTypeName() {
    using V = Param<R>;
    if constexpr (std::is_void_v<R>) {
        return "";
    } else if constexpr (
        requires { std::tuple_size<V>::value; } && !requires { typename V::value_type; }) {
        return []<std::size_t... I>(std::index_sequence<I...>) {
            std::string s;
            ((s += (I ? ", " : "") + Convert<Param<std::tuple_element_t<I, V>>>::TypeName()), ...);
            return s;
        }
        (std::make_index_sequence<std::tuple_size_v<V>>{});
    } else {
        return Convert<V>::TypeName();
    }
}

// ---- the invoker -----------------------------------------------------------

// Self is void for static members; otherwise the callable's first parameter
// is the object.
template <typename Self, typename F, typename R, typename... P>
struct CallableInvoker final : Invoker {
    F fn;
    static constexpr bool kMethod = !std::is_void_v<Self>;

    static constexpr bool kStateless = std::is_empty_v<F> && std::is_default_constructible_v<F>;

    explicit CallableInvoker(F f) : fn(std::move(f)) {
        arity = static_cast<int>(sizeof...(P));
        results = ResultCount<R>();
        if constexpr (sizeof...(P) > 0) {
            using Last = Param<std::tuple_element_t<sizeof...(P) - 1, std::tuple<P...>>>;
            variadic = IsVarArgs<Last>::value;
        }
        signature = &Signature;
        if constexpr (kStateless) direct = &Direct;
    }

    int Call(lua_State* L) const override { return Invoke(fn, L, std::index_sequence_for<P...>{}); }

    // The bound lua_CFunction itself (see Invoker::direct); upvalue 1 is the
    // Overloads this invoker is the sole member of.
    static int Direct(lua_State* L) {
        ErrorBuffer err;
        int n = lua_gettop(L) == static_cast<int>(sizeof...(P)) ? RunDirect(L, err) : InvokeFromUpvalue(L, err);
        if (n < 0) RaiseError(L, err);
        return n;
    }

    static int RunDirect(lua_State* L, ErrorBuffer& err) noexcept {
        try {
            return Invoke(F{}, L, std::index_sequence_for<P...>{});
        } catch (...) {
            return FailedFromUpvalue(L, static_cast<int>(sizeof...(P)) - (kMethod ? 1 : 0), err);
        }
    }

    template <std::size_t... I>
    static int Invoke(const F& fn, lua_State* L, std::index_sequence<I...>) {
        if constexpr (kMethod) {
            return InvokeMethod(fn, L, std::make_index_sequence<sizeof...(P) - 1>{});
        } else if constexpr (sizeof...(P) <= 1) {
            // One argument has no order to keep: converted straight into the
            // call's parameter, with no tuple to move it through.
            if constexpr (std::is_void_v<R>) {
                fn(ConvertArg<P>(L, 1, 1)...);
                return 0;
            } else {
                return PushResult(L, fn(ConvertArg<P>(L, 1, 1)...));
            }
        } else {
            // Braced initialisation converts left to right.
            std::tuple<Param<P>...> args{ConvertArg<P>(L, static_cast<int>(I) + 1, static_cast<int>(I) + 1)...};
            return Finish(fn, L, args);
        }
    }

    template <std::size_t... I>
    static int InvokeMethod(const F& fn, lua_State* L, std::index_sequence<I...>) {
        using Tup = std::tuple<P...>;
        using SelfP = std::tuple_element_t<0, Tup>;
        decltype(auto) self = ConvertSelf<Self, SelfP>(L);
        if constexpr (sizeof...(I) <= 1) {
            if constexpr (std::is_void_v<R>) {
                fn(self, ConvertArg<std::tuple_element_t<I + 1, Tup>>(L, 2, 1)...);
                return 0;
            } else {
                return PushResult(L, fn(self, ConvertArg<std::tuple_element_t<I + 1, Tup>>(L, 2, 1)...));
            }
        } else {
            std::tuple<Param<std::tuple_element_t<I + 1, Tup>>...> args{
                ConvertArg<std::tuple_element_t<I + 1, Tup>>(L, static_cast<int>(I) + 2, static_cast<int>(I) + 1)...};
            if constexpr (std::is_void_v<R>) {
                std::apply([&](auto&... a) { fn(self, std::move(a)...); }, args);
                return 0;
            } else {
                return PushResult(L, std::apply([&](auto&... a) -> R { return fn(self, std::move(a)...); }, args));
            }
        }
    }

    template <typename Tuple>
    static int Finish(const F& fn, lua_State* L, Tuple& args) {
        if constexpr (std::is_void_v<R>) {
            std::apply([&](auto&... a) { fn(std::move(a)...); }, args);
            return 0;
        } else {
            return PushResult(L, std::apply([&](auto&... a) -> R { return fn(std::move(a)...); }, args));
        }
    }

    template <typename Q>
    static std::string NameOf() {
        if constexpr (kMethod && (std::is_same_v<Param<Q>, Self> || std::is_same_v<Param<Q>, Self*> ||
                                  std::is_same_v<Param<Q>, const Self*>)) {
            return ObjectTypeName(typeid(Self));
        } else {
            return ParamTypeName<Q>();
        }
    }

    static std::string Signature() {
        std::vector<std::string> names{NameOf<P>()...};
        std::string s = "(";
        for (std::size_t i = kMethod ? 1 : 0, first = i; i < names.size(); ++i) {
            if (i > first) s += ", ";
            s += names[i];
        }
        s += ")";
        std::string r = ResultTypeName<R>();
        if (!r.empty()) s += " -> " + r;
        return s;
    }
};

template <typename Self, typename F, typename Args>
struct InvokerForArgs;
template <typename Self, typename F, typename... P>
struct InvokerForArgs<Self, F, std::tuple<P...>> {
    using type = CallableInvoker<Self, F, typename CallableSig<F>::Result, P...>;
};

// Member function pointers become callables taking the object first.
template <typename Self, typename F>
std::shared_ptr<Invoker> MakeInvoker(F fn) {
    if constexpr (std::is_member_function_pointer_v<F>) {
        static_assert(!std::is_void_v<Self>, "a member function needs Method() or Property()");
        using A = MemberAdapter<Self, F>;
        return MakeInvoker<Self>(A{fn});
    } else {
        using Inv = typename InvokerForArgs<Self, F, typename CallableSig<F>::Args>::type;
        return std::make_shared<Inv>(std::move(fn));
    }
}

}  // namespace detail
}  // namespace script
