#include <gtest/gtest.h>
TEST(BridgeStress, Placeholder) {}
