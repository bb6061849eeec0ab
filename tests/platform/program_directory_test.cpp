#include "platform/program_directory.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace pagora {
namespace {

TEST(ProgramDirectoryTest, IsTheFolderOfTheRunningExecutable) {
  const std::string directory = ProgramDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.front(), '/');
  EXPECT_EQ(directory.back(), '/');
  const std::string self = directory + "platform_program_directory_test";
  EXPECT_EQ(access(self.c_str(), X_OK), 0) << self;
}

TEST(ProgramDirectoryTest, TrailingSeparator) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"/", "/"},
      {"/opt/pagora", "/opt/pagora/"},
      {"/opt/pagora/", "/opt/pagora/"},
      {"C:\\pagora\\", "C:\\pagora\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithTrailingSeparator(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pagora
