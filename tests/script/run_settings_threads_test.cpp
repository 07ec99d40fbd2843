/*
 * Checks a store of string settings reached through static calls: how key=value text is split, how
 * a later write replaces an earlier one, and how the store holds up under concurrent use. The
 * settings belong to no object and would outlive a test, so the fixture clears them before and
 * after each one.
 */
#include "script/run_settings.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class RunSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { RunSettings::Clear(); }
    void TearDown() override { RunSettings::Clear(); }
};

TEST_F(RunSettingsTest, AssignmentsSplitAtTheFirstEqualsSign) {
    struct Case {
        const char* text;
        bool accepted;
        const char* key;
        const char* value;
    } cases[] = {
        {"update_url=http://127.0.0.1:8080/a?b=c", true, "update_url", "http://127.0.0.1:8080/a?b=c"},
        {"empty=", true, "empty", ""},
        {"=value", false, "", ""},
        {"novalue", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        // Cleared for each case: a refused text must leave the store empty, and a key kept from an
        // accepted case would spoil that check.
        RunSettings::Clear();
        EXPECT_EQ(RunSettings::SetAssignment(c.text), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(RunSettings::Get(c.key), std::optional<std::string>(c.value)) << c.text;
        } else {
            EXPECT_TRUE(RunSettings::All().empty()) << c.text;
        }
    }
}

TEST_F(RunSettingsTest, LaterValuesReplaceEarlierOnes) {
    RunSettings::Set("game_port", "9000");
    RunSettings::Set("game_port", "9001");
    EXPECT_EQ(RunSettings::GetOr("game_port", "x"), "9001");
    EXPECT_EQ(RunSettings::GetOr("game_host", "fallback"), "fallback");
    EXPECT_FALSE(RunSettings::Get("game_host").has_value());
    RunSettings::Remove("game_port");
    EXPECT_FALSE(RunSettings::Has("game_port"));
}

TEST_F(RunSettingsTest, ReadersAndWritersOnManyThreadsAgree) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                // Each thread writes only its own key and reads its neighbour's (thread 7 reads
                // k0), so the end state is certain whatever the timing: eight keys, each holding
                // the last value, 499.
                RunSettings::Set("k" + std::to_string(t), std::to_string(i));
                (void)RunSettings::Get("k" + std::to_string((t + 1) % 8));
            }
        });
    }
    for (auto& th : threads) th.join();
    auto all = RunSettings::All();
    ASSERT_EQ(all.size(), 8u);
    for (const auto& [k, v] : all) EXPECT_EQ(v, "499") << k;
}

}  // namespace
