#include "platform/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/file_size_limit.h"
#include "platform/scratch_directory.h"

namespace pagora {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The names in a folder, sorted: a temporary file left behind shows here.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DurableFileTest, CreatesAndReplacesTheWholeContent) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  const std::string path = dir / "Page100.ttx";
  ASSERT_EQ(ReplaceFileDurably(path, Bytes("first content")), ReplaceResult::kDone);
  EXPECT_EQ(dir.ReadFile("Page100.ttx"), "first content");
  // A new file gets 0666 within the umask, like any file the program creates.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0666 & ~mask));

  // Shorter content, with a NUL byte, leaves no tail of the old one.
  const std::string second("a\0b", 3);
  ASSERT_EQ(ReplaceFileDurably(path, Bytes(second)), ReplaceResult::kDone);
  EXPECT_EQ(dir.ReadFile("Page100.ttx"), second);
  ASSERT_EQ(ReplaceFileDurably(path, {}), ReplaceResult::kDone);
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"Page100.ttx"});
}

TEST(DurableFileTest, KeepsPermissionsAndFollowsLinks) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  dir.WriteFile("real.ini", "old");
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(dir / "real.ini", mode);
  fs::create_symlink(dir / "real.ini", dir / "link.ini");

  ASSERT_EQ(ReplaceFileDurably(dir / "link.ini", Bytes("new")), ReplaceResult::kDone);
  EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
  EXPECT_EQ(dir.ReadFile("real.ini"), "new");
  EXPECT_EQ(fs::status(dir / "real.ini").permissions(), mode);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"link.ini", "real.ini"}));
}

// A link whose file does not exist yet (a first start with the configuration kept
// elsewhere): the file is created where the link points, and the link stays. Chains
// and relative links are followed; a link into a missing folder fails and stays.
TEST(DurableFileTest, ALinkToAMissingFileCreatesItThere) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  fs::create_directory(dir / "data");
  fs::create_symlink(dir / "data/pagorad.ini", dir / "absolute.ini");
  fs::create_symlink("data/relative.ini", dir / "relative.ini");
  fs::create_symlink("relative.ini", dir / "chain.ini");
  fs::create_symlink(dir / "nowhere/pagorad.ini", dir / "lost.ini");
  const struct {
    std::string link;
    std::string file;  // where the content lands, relative to dir
  } cases[] = {
      {"absolute.ini", "data/pagorad.ini"},
      {"relative.ini", "data/relative.ini"},
      {"chain.ini", "data/relative.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    ASSERT_EQ(ReplaceFileDurably(dir / c.link, Bytes("content of " + c.link)),
              ReplaceResult::kDone);
    EXPECT_TRUE(fs::is_symlink(dir / c.link));
    EXPECT_EQ(dir.ReadFile(c.file), "content of " + c.link);
  }
  EXPECT_EQ(Names(dir / "data"), (std::vector<std::string>{"pagorad.ini", "relative.ini"}));

  EXPECT_EQ(ReplaceFileDurably(dir / "lost.ini", Bytes("x")), ReplaceResult::kCannotCreate);
  EXPECT_TRUE(fs::is_symlink(dir / "lost.ini"));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"absolute.ini", "chain.ini", "data",
                                                         "lost.ini", "relative.ini"}));
}

TEST(DurableFileTest, FailuresLeaveEverythingAsItWas) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  dir.WriteFile("plain-file", "content");
  fs::create_directory(dir / "folder");
  dir.WriteFile("folder/inside", "x");
  const struct {
    std::string path;
    ReplaceResult expected;
  } cases[] = {
      {"", ReplaceResult::kCannotCreate},
      {dir / "missing/Page100.ttx", ReplaceResult::kCannotCreate},
      {dir / "plain-file/Page100.ttx", ReplaceResult::kCannotCreate},
      // The temporary file is made, but a folder cannot be renamed over.
      {dir / "folder", ReplaceResult::kWriteFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ReplaceFileDurably(c.path, Bytes("new")), c.expected);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"folder", "plain-file"}));
    EXPECT_EQ(Names(dir / "folder"), std::vector<std::string>{"inside"});
    EXPECT_EQ(dir.ReadFile("plain-file"), "content");
  }
}

TEST(DurableFileTest, AWriteCutShortKeepsTheOldFile) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  dir.WriteFile("Page100.ttx", "old content");
  const std::string big(5000, 'n');
  {
    const FileSizeLimit limit(1000);
    EXPECT_EQ(ReplaceFileDurably(dir / "Page100.ttx", Bytes(big)), ReplaceResult::kWriteFailed);
  }
  EXPECT_EQ(dir.ReadFile("Page100.ttx"), "old content");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"Page100.ttx"});
  ASSERT_EQ(ReplaceFileDurably(dir / "Page100.ttx", Bytes(big)), ReplaceResult::kDone);
  EXPECT_EQ(dir.ReadFile("Page100.ttx"), big);
}

// A new file gets exactly the mode asked for, whatever the umask; where something of
// that name exists (a file, a link, a dangling link) nothing is written or followed.
TEST(DurableFileTest, ANewFileHasItsModeAndNeverReplacesAnything) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  const mode_t umask_before = ::umask(077);
  int error = 0;
  EXPECT_EQ(WriteNewFileDurably(dir / "unit", "text", 0644, &error), ReplaceResult::kDone);
  ::umask(umask_before);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "unit").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777U, 0644U);
  EXPECT_EQ(dir.ReadFile("unit"), "text");

  dir.WriteFile("target", "kept");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
  for (const char* name : {"unit", "link", "dangling"}) {
    error = 0;
    EXPECT_EQ(WriteNewFileDurably(dir / name, "new", 0600, &error), ReplaceResult::kCannotCreate)
        << name;
    EXPECT_EQ(error, EEXIST) << name;
  }
  EXPECT_EQ(dir.ReadFile("unit"), "text");
  EXPECT_EQ(dir.ReadFile("target"), "kept");
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_EQ(WriteNewFileDurably(dir / "no-folder/unit", "new", 0600, &error),
            ReplaceResult::kCannotCreate);
  EXPECT_EQ(error, ENOENT);
}

TEST(DurableFileTest, ANewFileCutShortIsRemoved) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  int error = 0;
  {
    const FileSizeLimit limit(1000);
    EXPECT_EQ(WriteNewFileDurably(dir / "unit", std::string(5000, 'n'), 0644, &error),
              ReplaceResult::kWriteFailed);
  }
  EXPECT_EQ(error, EFBIG);
  EXPECT_TRUE(Names(dir.path()).empty());
}

// LinkPolicy::kReplace: the path is a file of its folder. A link there, to a file, to
// a missing file or to a folder, is itself replaced; nothing it points at is touched
// or created.
TEST(DurableFileTest, ReplacingALinkLeavesWhatItPointedAt) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  fs::create_directory(dir / "outside");
  dir.WriteFile("outside/precious", "keep");
  fs::permissions(dir / "outside/precious", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(dir / "outside/precious", dir / "to-file");
  fs::create_symlink(dir / "outside/missing", dir / "dangling");
  fs::create_symlink(dir / "outside", dir / "to-folder");
  fs::create_symlink("to-file", dir / "chain");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const char* link : {"to-file", "dangling", "to-folder", "chain"}) {
    SCOPED_TRACE(link);
    ReplaceDetails details;
    ASSERT_EQ(ReplaceFileDurably(dir / link, Bytes("page"), LinkPolicy::kReplace, &details),
              ReplaceResult::kDone);
    EXPECT_TRUE(details.link_replaced);
    EXPECT_FALSE(details.had_old_file);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / link)));
    EXPECT_EQ(dir.ReadFile(link), "page");
    // A new file's mode, not the mode of what the link pointed at.
    EXPECT_EQ(fs::status(dir / link).permissions(), fs::perms(0666 & ~mask));
  }
  EXPECT_EQ(dir.ReadFile("outside/precious"), "keep");
  EXPECT_EQ(Names(dir / "outside"), std::vector<std::string>{"precious"});

  // A regular file is replaced as with kFollow, keeping its mode.
  ReplaceDetails details;
  ASSERT_EQ(ReplaceFileDurably(dir / "chain", Bytes("again"), LinkPolicy::kReplace, &details),
            ReplaceResult::kDone);
  EXPECT_FALSE(details.link_replaced);
  EXPECT_TRUE(details.had_old_file);
}

TEST(DurableFileTest, DetailsSayWhyAWriteFailed) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  fs::create_directory(dir / "folder");
  dir.WriteFile("folder/inside", "x");
  const struct {
    std::string path;
    ReplaceResult result;
    int error_number;
  } cases[] = {
      {dir / "missing/Page100.ttx", ReplaceResult::kCannotCreate, ENOENT},
      {dir / "folder", ReplaceResult::kWriteFailed, EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ReplaceDetails details;
    EXPECT_EQ(ReplaceFileDurably(c.path, Bytes("new"), LinkPolicy::kReplace, &details), c.result);
    EXPECT_EQ(details.error_number, c.error_number);
    EXPECT_FALSE(details.had_old_file);
  }
}

// Left-over temporary files of a target pattern are removed when their process is gone
// or is this one; a running process's may be in the middle of a write.
TEST(DurableFileTest, RemovesStaleTemporaryFiles) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  const std::string self = std::to_string(::getpid());
  const std::string alive = std::to_string(::getppid());
  // A real one, left by a write that did not finish.
  ASSERT_EQ(ReplaceFileDurably(dir / "Page100.ttx", Bytes("page")), ReplaceResult::kDone);
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"Page100.ttx.tmp" + dead + ".1", true},      {"page1AB.TTX.tmp" + dead + ".99", true},
      {"Page100.ttx.tmp" + self + ".2", true},      {"Page100.ttx.tmp" + alive + ".1", false},
      {"Page100.ttx.tmp" + dead + ".", false},      {"Page100.ttx.tmp." + dead, false},
      {"Page100.ttx.tmp" + dead + ".1.bak", false}, {"Page10.ttx.tmp" + dead + ".1", false},
      {"pagorad.ini.tmp" + dead + ".1", false},
  };
  for (const auto& c : cases) dir.WriteFile(c.name, "half");
  fs::create_directory(dir / ("Page101.ttx.tmp" + dead + ".1"));  // not a file: kept

  std::vector<std::string> removed;
  ASSERT_TRUE(RemoveStaleTemporaryFiles(dir / "Page???.ttx", MatchCase::kIgnoreCase, removed));
  std::vector<std::string> want;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(dir / c.name), !c.removed);
    if (c.removed) want.push_back(dir / c.name);
  }
  std::sort(removed.begin(), removed.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(removed, want);
  EXPECT_TRUE(fs::exists(dir / ("Page101.ttx.tmp" + dead + ".1")));
  EXPECT_EQ(dir.ReadFile("Page100.ttx"), "page");

  EXPECT_FALSE(
      RemoveStaleTemporaryFiles(dir / "missing/Page???.ttx", MatchCase::kIgnoreCase, removed));
}

}  // namespace
}  // namespace pagora
