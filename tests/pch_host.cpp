// The target whose precompiled header (GoogleTest and GoogleMock) the tests reuse.
#include <gtest/gtest.h>

TEST(PrecompiledHeaderTest, Builds) {
  SUCCEED();
}
