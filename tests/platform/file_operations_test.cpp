#include "platform/file_operations.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/scratch_directory.h"

namespace pagora {
namespace {

TEST(FileOperationsTest, CreateExclusiveRefusesAnExistingName) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  EXPECT_EQ(CreateFileExclusive(dir / "a~.tmp"), CreateResult::kCreated);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "a~.tmp"));
  EXPECT_EQ(std::filesystem::file_size(dir / "a~.tmp"), 0u);
  EXPECT_EQ(CreateFileExclusive(dir / "a~.tmp"), CreateResult::kExists);
  std::filesystem::create_directory(dir / "sub");
  EXPECT_EQ(CreateFileExclusive(dir / "sub"), CreateResult::kExists);
  // A missing directory is no reason to draw another name.
  EXPECT_EQ(CreateFileExclusive(dir / "missing/a.tmp"), CreateResult::kFailed);
}

TEST(FileOperationsTest, DeleteTellsAMissingFileFromAFailure) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  dir.WriteFile("Page100.ttx", "x");
  EXPECT_EQ(DeleteFile(dir / "Page100.ttx"), DeleteResult::kDeleted);
  EXPECT_FALSE(std::filesystem::exists(dir / "Page100.ttx"));
  EXPECT_EQ(DeleteFile(dir / "Page100.ttx"), DeleteResult::kMissing);
  std::filesystem::create_directory(dir / "sub");
  EXPECT_EQ(DeleteFile(dir / "sub"), DeleteResult::kFailed);
}

TEST(FileOperationsTest, RenameReplacesTheTarget) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  dir.WriteFile("new.tmp", "kept tail");
  dir.WriteFile("log.txt", "old content");
  EXPECT_TRUE(RenameFile(dir / "new.tmp", dir / "log.txt"));
  EXPECT_EQ(dir.ReadFile("log.txt"), "kept tail");
  EXPECT_FALSE(std::filesystem::exists(dir / "new.tmp"));
  EXPECT_FALSE(RenameFile(dir / "new.tmp", dir / "log.txt"));
  EXPECT_EQ(dir.ReadFile("log.txt"), "kept tail");
}

}  // namespace
}  // namespace pagora
