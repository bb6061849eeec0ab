#include "platform/file_operations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/shared_fstream.h"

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

// Only a regular file within the bound is read; nothing else is opened for reading (a
// FIFO without a writer would wait for ever), and a too large file is refused before
// its content is read.
TEST(FileOperationsTest, ReadRegularFileReadsOnlyRegularFilesWithinTheBound) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  dir.WriteFile("page", "twelve bytes");
  dir.WriteFile("empty", "");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "page", dir / "link");
  dir.WriteFile("sparse", "");
  std::filesystem::resize_file(dir / "sparse", std::uintmax_t{1} << 40);  // never read

  struct Case {
    std::string path;
    std::size_t bound;
    ReadStatus status;
    int error_number;
    std::string content;
  };
  const Case cases[] = {
      {dir / "page", 12, ReadStatus::kRead, 0, "twelve bytes"},
      {dir / "link", 100, ReadStatus::kRead, 0, "twelve bytes"},
      {dir / "empty", 0, ReadStatus::kRead, 0, ""},
      {dir / "page", 11, ReadStatus::kTooLarge, 0, ""},
      {dir / "sparse", 1 << 20, ReadStatus::kTooLarge, 0, ""},
      {dir / "missing", 100, ReadStatus::kFailed, ENOENT, ""},
      {dir / "page/below", 100, ReadStatus::kFailed, ENOTDIR, ""},
      {dir / "folder", 100, ReadStatus::kNotRegular, 0, ""},
      {dir / "fifo", 100, ReadStatus::kNotRegular, 0, ""},
      {"/dev/zero", 100, ReadStatus::kNotRegular, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::uint8_t> bytes = {'o', 'l', 'd'};
    const ReadResult read = ReadRegularFile(c.path, c.bound, bytes);
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.error_number, c.error_number);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content);
  }

  // A file being written through a Shared_ofstream is not read half written.
  Shared_ofstream writer;
  ASSERT_TRUE(writer.open(dir / "page", std::ios::out | std::ios::app));
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(ReadRegularFile(dir / "page", 100, bytes).status, ReadStatus::kLocked);
  writer.close();
  EXPECT_EQ(ReadRegularFile(dir / "page", 100, bytes).status, ReadStatus::kRead);
}

}  // namespace
}  // namespace pagora
