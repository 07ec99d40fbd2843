// Generic helpers over sequences, lists and dictionaries.
//
// Sequences are any C++ range; "the default value" of a type is T{}.
// FindAll is lazy the way an enumerable is: it returns a view that refilters
// its source on every enumeration, so it sees the source as it is then.
#pragma once

#include "base/action.h"

#include <fmt/format.h>

#include <iterator>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>

namespace Util {

// A view over a source range that yields the elements the predicate accepts.
// It refers to the source, which must outlive it, and caches nothing.
template <typename Range, typename Pred>
class FilteredSequence {
public:
    static_assert(std::ranges::common_range<const Range>, "FindAll needs a source whose begin and end match");
    using SourceIterator = std::ranges::iterator_t<const Range>;
    using SourceSentinel = SourceIterator;

    class iterator {
    public:
        using value_type = std::ranges::range_value_t<const Range>;
        using reference = std::ranges::range_reference_t<const Range>;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::input_iterator_tag;

        iterator() = default;
        iterator(SourceIterator it, SourceSentinel end, const Pred* pred) : it_(it), end_(end), pred_(pred) { Skip(); }
        reference operator*() const { return *it_; }
        iterator& operator++() {
            ++it_;
            Skip();
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator& a, const iterator& b) { return a.it_ == b.it_; }

    private:
        void Skip() {
            while (it_ != end_ && !(*pred_)(*it_)) ++it_;
        }
        SourceIterator it_{};
        SourceSentinel end_{};
        const Pred* pred_ = nullptr;
    };

    FilteredSequence(const Range& source, Pred pred) : source_(&source), pred_(std::move(pred)) {}
    iterator begin() const { return iterator(std::ranges::begin(*source_), std::ranges::end(*source_), &pred_); }
    iterator end() const { return iterator(std::ranges::end(*source_), std::ranges::end(*source_), &pred_); }

private:
    const Range* source_;
    Pred pred_;
};

class CollectionsHelper {
public:
    CollectionsHelper() = delete;

    // Lazy filter; `math` is called only while the result is enumerated.
    template <std::ranges::input_range Range, typename Pred>
    static FilteredSequence<Range, Pred> FindAll(const Range& source, Pred math) {
        return FilteredSequence<Range, Pred>(source, std::move(math));
    }
    // The result refers to its source, so a temporary source is refused.
    template <std::ranges::input_range Range, typename Pred>
    static void FindAll(const Range&& source, Pred math) = delete;

    template <std::ranges::input_range Range>
    static std::string JoinToString(const Range& source, std::string_view separator) {
        auto it = std::ranges::begin(source);
        return JoinToString(it, std::ranges::end(source), separator);
    }

    // Consumes the enumerator from where it stands; `it` ends at `end`.
    template <std::input_iterator It, std::sentinel_for<It> End>
    static std::string JoinToString(It& it, End end, std::string_view separator) {
        std::string out;
        bool first = true;
        for (; it != end; ++it) {
            if (!first) out.append(separator);
            first = false;
            AppendText(out, *it);
        }
        return out;
    }

    // The element with the greatest key; the earliest wins ties; T{} when empty.
    template <std::ranges::input_range Range, typename KeyFn>
    static std::ranges::range_value_t<Range> MaxElement(const Range& source, KeyFn key) {
        return Extreme(source, key, [](const auto& a, const auto& b) { return b < a; });
    }

    // The element with the least key; the earliest wins ties; T{} when empty.
    template <std::ranges::input_range Range, typename KeyFn>
    static std::ranges::range_value_t<Range> MinElement(const Range& source, KeyFn key) {
        return Extreme(source, key, [](const auto& a, const auto& b) { return a < b; });
    }

    // Removes the leading run of elements that satisfy the predicate.
    template <typename List, typename Pred>
    static void RemoveUntil(List& list, Pred math) {
        auto it = list.begin();
        while (it != list.end() && math(*it)) ++it;
        list.erase(list.begin(), it);
    }

    // Adds the entry when the key is absent; an existing entry is kept.
    template <typename Map, typename K, typename V>
    static bool SafeAdd(Map& dict, K&& key, V&& value) {
        return dict.try_emplace(std::forward<K>(key), std::forward<V>(value)).second;
    }

    template <typename Map, typename K>
    static typename Map::mapped_type TryGetValue(const Map& dict, const K& key) {
        auto it = dict.find(key);
        return it == dict.end() ? typename Map::mapped_type{} : it->second;
    }

private:
    template <typename T>
    static void AppendText(std::string& out, const T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            out.append(value ? "True" : "False");
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            out.append(std::string_view(value));
        } else {
            fmt::format_to(std::back_inserter(out), "{}", value);
        }
    }

    template <typename Range, typename KeyFn, typename Better>
    static std::ranges::range_value_t<Range> Extreme(const Range& source, KeyFn& key, Better better) {
        auto it = std::ranges::begin(source);
        auto end = std::ranges::end(source);
        if (it == end) return {};
        std::ranges::range_value_t<Range> best = *it;
        auto bestKey = key(best);
        for (++it; it != end; ++it) {
            auto k = key(*it);
            if (better(k, bestKey)) {
                bestKey = std::move(k);
                best = *it;
            }
        }
        return best;
    }
};

}  // namespace Util
