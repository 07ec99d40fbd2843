// Callback types shared by the whole layer. A callback that is empty (null)
// is never invoked; Util::Helper does the null check in one place.
#pragma once

#include <cstddef>
#include <functional>
#include <tuple>
#include <utility>

// Action<> takes no argument; Action<A, B> takes two. Up to four are used.
template <typename... Args>
using Action = std::function<void(Args...)>;

namespace detail {
// Func<T1, ..., R> names its result last, so the alias has to split the pack.
template <typename Seq, typename... Ts>
struct FuncOf;
template <std::size_t... I, typename... Ts>
struct FuncOf<std::index_sequence<I...>, Ts...> {
    using Tuple = std::tuple<Ts...>;
    using type = std::function<std::tuple_element_t<sizeof...(Ts) - 1, Tuple>(std::tuple_element_t<I, Tuple>...)>;
};
}  // namespace detail

// Func<R> returns R; Func<T1, R> takes a T1 and returns R; and so on.
template <typename... Ts>
using Func = typename detail::FuncOf<std::make_index_sequence<sizeof...(Ts) - 1>, Ts...>::type;
