/*
 * Tests that copies of an Exclusive share one object and refuse a second use while the first is
 * held, and that a Theme::With scope restores the theme even on a throw.
 */
#include "lattica/editor/exclusive.hpp"

#include <gtest/gtest.h>

#include "lattica/editor/theme.hpp"

namespace lattica {
namespace {

TEST(Exclusive, RefusesReentryAndSharesOneObject) {
  Exclusive<int> owner(std::make_unique<int>(1));
  const Exclusive<int> other = owner;  // a second holder of the same object
  {
    auto use = owner.try_use();
    ASSERT_TRUE(use);
    **use = 2;
    EXPECT_FALSE(other.try_use()) << "in use further up the same call chain";
    EXPECT_TRUE(other.in_use());
  }
  // Once the first use's scope ends, the other copy may use the object and sees the write of 2.
  auto again = other.try_use();
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, 2);
  EXPECT_FALSE(Exclusive<int>().try_use());
}

TEST(Theme, WithRestoresThePreviousThemeOnEveryExit) {
  Theme red;
  red.colours[0] = {255, 0, 0, 255};
  const Theme standard;
  EXPECT_EQ(Theme::current(), standard);
  try {
    Theme::With with(red);
    EXPECT_EQ(Theme::current(), red);
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(Theme::current(), standard);
}

}  // namespace
}  // namespace lattica
