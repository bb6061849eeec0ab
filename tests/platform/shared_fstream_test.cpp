#include "platform/shared_fstream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <variant>

#include "platform/scratch_directory.h"

namespace pagora {
namespace {

enum class Kind { kReader, kWriter };

// Opens a stream of the given kind; kept alive by the returned variant.
using AnyStream = std::variant<std::unique_ptr<Shared_ifstream>, std::unique_ptr<Shared_ofstream>>;

AnyStream Open(Kind kind, const std::string& path, bool& opened) {
  if (kind == Kind::kReader) {
    auto stream = std::make_unique<Shared_ifstream>();
    opened = stream->open(path);
    EXPECT_EQ(opened, stream->is_open());
    EXPECT_EQ(opened, !stream->fail());
    return stream;
  }
  auto stream = std::make_unique<Shared_ofstream>();
  opened = stream->open(path);  // truncates once it holds the lock
  EXPECT_EQ(opened, stream->is_open());
  EXPECT_EQ(opened, !stream->fail());
  return stream;
}

struct SharingCase {
  Kind first;
  Kind second;
  bool second_opens;
};

TEST(SharedFstreamTest, ReadersShareWritersExcludeEverybody) {
  const SharingCase cases[] = {
      {Kind::kReader, Kind::kReader, true},
      {Kind::kReader, Kind::kWriter, false},
      {Kind::kWriter, Kind::kReader, false},
      {Kind::kWriter, Kind::kWriter, false},
  };
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  const std::string content = "[System]\nSleep=1\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "first " << static_cast<int>(c.first) << ", second "
                                    << static_cast<int>(c.second));
    dir.WriteFile("pagorad.ini", content);
    bool first_opened = false;
    bool second_opened = false;
    {
      AnyStream first = Open(c.first, dir / "pagorad.ini", first_opened);
      ASSERT_TRUE(first_opened);
      AnyStream second = Open(c.second, dir / "pagorad.ini", second_opened);
      EXPECT_EQ(second_opened, c.second_opens);
      // A writer that was refused did not truncate the file being read.
      if (c.first == Kind::kReader) {
        EXPECT_EQ(dir.ReadFile("pagorad.ini"), content);
      }
    }
    // Destroying the streams gave the locks up.
    AnyStream again = Open(c.second, dir / "pagorad.ini", second_opened);
    EXPECT_TRUE(second_opened);
  }
}

TEST(SharedFstreamTest, WriterTruncatesAndReaderSeesTheWholeFileAfterClose) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  dir.WriteFile("pagorad.ini", "a much longer old content\n");
  Shared_ofstream out(dir / "pagorad.ini");
  ASSERT_TRUE(out.is_open());
  out << "[System]\n";
  Shared_ifstream refused(dir / "pagorad.ini");
  EXPECT_FALSE(refused.is_open());
  out.close();  // flushes before the lock goes
  EXPECT_FALSE(out.is_open());

  Shared_ifstream in(dir / "pagorad.ini");
  ASSERT_TRUE(in.is_open());
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "[System]");
  EXPECT_FALSE(std::getline(in, line));
}

TEST(SharedFstreamTest, OpenFailures) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  Shared_ifstream missing(dir / "missing.ini");
  EXPECT_FALSE(missing.is_open());
  EXPECT_TRUE(missing.fail());
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.ini"));  // a reader creates nothing

  std::filesystem::create_directory(dir / "sub");
  Shared_ifstream directory(dir / "sub");
  EXPECT_FALSE(directory.is_open());
  Shared_ofstream directory_out(dir / "sub");
  EXPECT_FALSE(directory_out.is_open());

  Shared_ofstream out(dir / "new.ini");
  ASSERT_TRUE(out.is_open());                 // a writer creates the file
  EXPECT_FALSE(out.open(dir / "other.ini"));  // already open
  EXPECT_TRUE(out.is_open());
}

TEST(SharedFstreamTest, AppendKeepsTheContent) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  dir.WriteFile("log.txt", "first\n");
  {
    Shared_ofstream out(dir / "log.txt", std::ios::out | std::ios::app);
    ASSERT_TRUE(out.is_open());
    out << "second\n";
  }
  EXPECT_EQ(dir.ReadFile("log.txt"), "first\nsecond\n");
}

}  // namespace
}  // namespace pagora
