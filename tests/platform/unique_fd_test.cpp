#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace pagora {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, TheDescriptorIsClosedOnceByWhoeverOwnsItLast) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int read_end = ends[0];
  ::close(ends[1]);
  {
    UniqueFd first(read_end);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.Valid());
    EXPECT_EQ(second.Get(), read_end);
    UniqueFd third;
    third = std::move(second);
    EXPECT_TRUE(IsOpen(read_end));
  }
  EXPECT_FALSE(IsOpen(read_end));
}

TEST(UniqueFdTest, ReleaseHandsItOverAndCloseReportsOnce) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  {
    UniqueFd owner(ends[0]);
    EXPECT_EQ(owner.Release(), ends[0]);
  }
  EXPECT_TRUE(IsOpen(ends[0]));
  UniqueFd closing(ends[0]);
  EXPECT_TRUE(closing.Close());
  EXPECT_FALSE(IsOpen(ends[0]));
  EXPECT_TRUE(closing.Close());  // nothing held any more
  UniqueFd replaced(ends[1]);
  replaced.Reset();
  EXPECT_FALSE(IsOpen(ends[1]));
}

}  // namespace
}  // namespace pagora
