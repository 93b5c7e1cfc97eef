#include "text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Text, Compiles) { EXPECT_EQ(bridge::FormatInt(5), "5"); }

}  // namespace
