#include <gtest/gtest.h>
TEST(CelSmoke, Nothing) {}
