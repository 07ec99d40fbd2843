/*
 * Checks the callback and container helpers on small literal inputs. The callback cases pass empty
 * and filled callables through Helper; the others run CollectionsHelper over vectors, lists and
 * maps. A rule shared by much of it is that a missing result comes back as the default value of
 * its type, not as an exception. No state passes between the tests, so they can run in any order.
 */
#include "util/collections_helper.h"
#include "util/helper.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

using Util::CollectionsHelper;
using Util::Helper;

TEST(Helper, NullCallbacksAreSkippedAndFuncsGiveDefaults) {
    Helper::InvokeAction(Action<>{});
    Helper::InvokeAction(Action<int, std::string, double, bool>{}, 1, "x", 2.0, true);
    // The last type argument of Func is the result type. An empty Func yields that type's default:
    // 0, false, an empty string or a null pointer.
    EXPECT_EQ(Helper::InvokeFunc(Func<int>{}), 0);
    EXPECT_FALSE(Helper::InvokeFunc(Func<int, bool>{}, 3));
    EXPECT_EQ(Helper::InvokeFunc(Func<int, int, int, int, std::string>{}, 1, 2, 3, 4), "");
    EXPECT_EQ(Helper::InvokeFunc(Func<std::shared_ptr<int>>{}), nullptr);
}

TEST(Helper, CallbacksReceiveEveryArgument) {
    std::string seen;
    Helper::InvokeAction(Action<int, std::string, char, bool>([&](int a, std::string b, char c, bool d) {
                             seen = std::to_string(a) + b + c + (d ? "T" : "F");
                         }),
                         7, "x", 'y', true);
    EXPECT_EQ(seen, "7xyT");
    // 2 * 3 + 4 - 1 = 9. Passing b and c the wrong way round would give 2 * 4 + 3 - 1 = 10.
    EXPECT_EQ(Helper::InvokeFunc(
                  Func<int, int, int, int, int>([](int a, int b, int c, int d) { return a * b + c - d; }), 2, 3, 4, 1),
              9);
}

TEST(CollectionsHelper, FindAllIsLazyAndStartsOverOnEachEnumeration) {
    std::vector<int> source{1, 5, 2, 8};
    int calls = 0;
    // The result reads source each time it is enumerated, so source must outlive it. The predicate
    // runs again on every pass.
    auto big = CollectionsHelper::FindAll(source, [&](int v) {
        ++calls;
        return v > 3;
    });
    EXPECT_EQ(calls, 0) << "nothing may be evaluated before enumeration";
    std::vector<int> first(big.begin(), big.end());
    EXPECT_EQ(first, (std::vector<int>{5, 8}));
    // The list becomes 4, 5, 2, 8, 9. Growing a vector may move its storage, so begin() has to
    // fetch fresh iterators instead of keeping old ones.
    source.push_back(9);
    source[0] = 4;
    std::vector<int> second(big.begin(), big.end());
    EXPECT_EQ(second, (std::vector<int>{4, 5, 8, 9})) << "a second enumeration sees the source as it is now";
}

TEST(CollectionsHelper, JoinToString) {
    EXPECT_EQ(CollectionsHelper::JoinToString(std::vector<int>{1, 2, 3}, ","), "1,2,3");
    EXPECT_EQ(CollectionsHelper::JoinToString(std::vector<int>{42}, ", "), "42");
    EXPECT_EQ(CollectionsHelper::JoinToString(std::vector<std::string>{}, ","), "");
    EXPECT_EQ(CollectionsHelper::JoinToString(std::list<std::string>{"a", "b"}, " | "), "a | b");
    // Bools are written with a capital letter. A vector<bool> yields proxy objects rather than
    // bools, so this case also covers their conversion.
    EXPECT_EQ(CollectionsHelper::JoinToString(std::vector<bool>{true, false}, ","), "True,False");

    std::vector<int> values{1, 2, 3, 4};
    auto it = values.begin();
    ++it;  // an enumerator that has already moved on
    // The iterator is passed by reference and advanced in place, so joining starts at 2 and leaves
    // the caller's iterator at the end.
    EXPECT_EQ(CollectionsHelper::JoinToString(it, values.end(), "-"), "2-3-4");
    EXPECT_EQ(it, values.end()) << "the enumerator is consumed";
}

TEST(CollectionsHelper, MaxAndMinElementKeepTheEarliestOnTies) {
    struct Item {
        std::string name;
        int key = 0;
    };
    std::vector<Item> items{{"a", 3}, {"b", 7}, {"c", 7}, {"d", 1}};
    auto key = [](const Item& i) { return i.key; };
    // b and c tie at 7, and a later equal key must not replace the earlier item. The minimum below
    // follows the same rule.
    EXPECT_EQ(CollectionsHelper::MaxElement(items, key).name, "b");
    std::vector<Item> low{{"a", 2}, {"b", 1}, {"c", 1}};
    EXPECT_EQ(CollectionsHelper::MinElement(low, key).name, "b");
    // An empty list gives a default element, so callers cannot tell it from a real element with
    // the same value.
    EXPECT_EQ(CollectionsHelper::MaxElement(std::vector<Item>{}, key).name, "");
    EXPECT_EQ(CollectionsHelper::MinElement(std::vector<int>{}, [](int v) { return v; }), 0);
    EXPECT_EQ(CollectionsHelper::MinElement(std::vector<std::string*>{}, [](std::string* s) { return s; }), nullptr);
}

TEST(CollectionsHelper, RemoveUntilDropsOnlyTheLeadingRun) {
    struct Case {
        std::vector<int> in, out;
    };
    const Case cases[] = {
        {{1, 2, 6, 3}, {6, 3}},
        {{7, 1}, {7, 1}},
        {{1, 2}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        // Copied because RemoveUntil changes the container in place and the cases are const.
        std::vector<int> list = c.in;
        CollectionsHelper::RemoveUntil(list, [](int v) { return v < 5; });
        EXPECT_EQ(list, c.out);
    }
    // A linked list has no random access, so the helper may not rely on index arithmetic.
    std::list<int> linked{1, 9, 1};
    CollectionsHelper::RemoveUntil(linked, [](int v) { return v < 5; });
    EXPECT_EQ(linked, (std::list<int>{9, 1}));
}

TEST(CollectionsHelper, SafeAddAndTryGetValue) {
    std::map<std::string, int> dict;
    EXPECT_TRUE(CollectionsHelper::SafeAdd(dict, "a", 1));
    EXPECT_FALSE(CollectionsHelper::SafeAdd(dict, "a", 2));
    EXPECT_EQ(dict.at("a"), 1) << "the old value stays";
    EXPECT_EQ(CollectionsHelper::TryGetValue(dict, std::string("a")), 1);
    // An absent key and a stored 0 look the same to the caller.
    EXPECT_EQ(CollectionsHelper::TryGetValue(dict, std::string("zz")), 0);

    std::unordered_map<int, std::string> names{{1, "one"}};
    EXPECT_EQ(CollectionsHelper::TryGetValue(names, 1), "one");
    EXPECT_EQ(CollectionsHelper::TryGetValue(names, 2), "");
}
