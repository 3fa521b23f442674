/*
 * Checks both states of a result: a value read by dereference, or an error with a code and a
 * fallback.
 */
#include "platform/result.h"

#include <gtest/gtest.h>

TEST(Result, HoldsValueOrError) {
    mq::Result<int> good = 7;
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 7);

    mq::Result<int> bad = mq::make_error("io", "cannot read '/x': No such file");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code, "io");
    EXPECT_EQ(bad.value_or(3), 3);
}
