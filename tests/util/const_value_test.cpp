#include "util/const_value.h"

#include <gtest/gtest.h>

// The flag is process-wide: false until the boot sequence's first step, then
// true for good (Init is idempotent).
TEST(ConstValue, FalseAtStartTrueAfterInit) {
    EXPECT_FALSE(Game::Type::ConstValue::IsSimulateMode());
    Game::Type::ConstValue::Init();
    EXPECT_TRUE(Game::Type::ConstValue::IsSimulateMode());
    Game::Type::ConstValue::Init();
    EXPECT_TRUE(Game::Type::ConstValue::IsSimulateMode());
}
