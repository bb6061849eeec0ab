#include "repository/ttx_repository.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/recording_log_device.h"
#include "messages/message_ids.h"
#include "pagefile/page_test_util.h"
#include "pagefile/ttx_page_file.h"
#include "platform/clock.h"
#include "platform/scratch_directory.h"
#include "platform/shared_fstream.h"
#include "repository/faulty_page_file_store.h"
#include "teletext/carrousel_page_set.h"
#include "teletext/hamming.h"
#include "teletext/multi_ttx_transmit_page.h"

namespace pagora {
namespace {

using testing_page::MakeRichSet;
using testing_page::MakeSubpage;
using testing_page::SameTimedSet;

MultiTTXTransmitPage MakeSet(std::uint32_t page_number, std::string_view title, int subpages = 1) {
  MultiTTXTransmitPage set;
  for (int s = 1; s <= subpages; ++s) {
    set.AppendWithAttributes(MakeSubpage(page_number, static_cast<std::uint16_t>(s), title));
  }
  return set;
}

std::string FileBytes(const MultiTTXTransmitPage& set) {
  const std::vector<std::uint8_t> bytes = TTXEncodePageFile(set);
  return std::string(bytes.begin(), bytes.end());
}

// The page set stored in a page file, or an empty set.
MultiTTXTransmitPage Decode(const std::string& bytes) {
  MultiTTXTransmitPage set;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  TTXDecodePageFile(std::span<const std::uint8_t>(data, bytes.size()), set);
  return set;
}

class RepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    repository_->SetDirectory(dir_.path() + "/");
  }
  // A failed check must not leave the writer waiting for the test.
  void TearDown() override { store_.Release(); }

  // One committed change of the carousel.
  void Write(std::uint32_t page_number, std::string_view title, int subpages = 1) {
    ASSERT_TRUE(carrousel_.Lock());
    ASSERT_EQ(carrousel_.WritePageSet(MakeSet(page_number, title, subpages), page_number), 0);
    carrousel_.Commit();
  }
  void Delete(std::uint32_t page_number) {
    ASSERT_TRUE(carrousel_.Lock());
    ASSERT_EQ(carrousel_.DeletePage(page_number), 0);
    carrousel_.Commit();
  }
  // A main-loop pass hands the changes over; then the writer thread is waited for.
  void Drain() {
    repository_->TimeSlice();
    repository_->WaitUntilIdle();
  }
  // What a restart reads from the folder: the titles of the given pages.
  std::vector<std::string> TitlesAfterRestart(const std::vector<std::uint32_t>& pages) {
    TTXCarrousel restored;
    std::ostringstream console;
    TTXRepository reader(restored, console);
    reader.SetDirectory(dir_.path() + "/");
    EXPECT_EQ(reader.ReadAll().status, RepositoryReadResult::Status::kRead);
    std::vector<std::string> titles;
    for (const std::uint32_t page : pages) titles.push_back(TitleIn(restored, page));
    return titles;
  }

  const CarrouselPageSet* Entry(const TTXCarrousel& carrousel, std::uint32_t page_number) const {
    return carrousel.FrontTable().Entry(page_number - TTXCarrousel::kFirstPage);
  }
  std::string Title(std::uint32_t page_number) const { return TitleIn(carrousel_, page_number); }
  std::string TitleIn(const TTXCarrousel& carrousel, std::uint32_t page_number) const {
    const CarrouselPageSet* set = Entry(carrousel, page_number);
    if (set == nullptr || set->Empty()) return "<none>";
    const auto row = set->Subpage(0).Packet(1);
    std::string text(row.begin(), row.end());
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  std::string FileTitle(const std::string& name) const {
    const MultiTTXTransmitPage set = Decode(dir_.ReadFile(name));
    if (set.Empty()) return "<none>";
    const auto row = set.Subpage(0).Packet(1);
    std::string text(row.begin(), row.end());
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::uint32_t> Ids() const {
    std::vector<std::uint32_t> ids;
    for (const RecordedMessage& m : log_.messages) ids.push_back(m.id);
    return ids;
  }
  // The arguments of every message, in order.
  std::vector<std::vector<std::string>> Arguments() const {
    std::vector<std::vector<std::string>> all;
    for (const RecordedMessage& m : log_.messages) all.push_back(m.arguments);
    return all;
  }

  ManualClock clock_{1'700'000'000'000, 1000};
  ScopedClock scoped_clock_{clock_};
  RecordingLogDevice log_;
  ScratchDirectory dir_;
  TTXCarrousel carrousel_;
  std::ostringstream console_;
  testing_repository::FaultyPageFileStore store_;
  std::unique_ptr<TTXRepository> repository_ =
      std::make_unique<TTXRepository>(carrousel_, console_, &store_);
};

TEST_F(RepositoryTest, FileNamesAreTheDirectoryTextAndTheLowercasePageNumber) {
  EXPECT_EQ(TTXRepository::FileName("/srv/pages/", 0x1A0), "/srv/pages/Page1a0.ttx");
  EXPECT_EQ(TTXRepository::FileName("", 0x8FE), "Page8fe.ttx");
  EXPECT_EQ(TTXRepository::FileName("backup_", 0x100), "backup_Page100.ttx");  // as it stands
}

TEST_F(RepositoryTest, ReadAllInsertsEachSetAtThePageNumberItCarries) {
  dir_.WriteFile("Page100.ttx", FileBytes(MakeSet(0x100, "index")));
  dir_.WriteFile("Page1a0.ttx", FileBytes(MakeSet(0x1B0, "moved", 3)));
  dir_.WriteFile("Page1a0.ttx.tmp123.1", FileBytes(MakeSet(0x300, "left over")));
  dir_.WriteFile("notes.txt", "not a page");
  repository_->SetMethod(TTXRepository::BackupMethod::kOnChanges);  // must not write back

  EXPECT_TRUE(repository_->ReadAll());
  EXPECT_EQ(Title(0x100), "index");
  EXPECT_EQ(Title(0x1B0), "moved");
  EXPECT_EQ(Entry(carrousel_, 0x1B0)->Count(), 3u);
  EXPECT_EQ(Entry(carrousel_, 0x1A0), nullptr);
  EXPECT_EQ(Entry(carrousel_, 0x300), nullptr);
  EXPECT_TRUE(carrousel_.IsCurrentFront());  // committed
  EXPECT_TRUE(log_.messages.empty());
  EXPECT_TRUE(repository_->PendingPages().empty());
}

TEST_F(RepositoryTest, ReadingWhileTheCarrouselIsInUseReadsNothing) {
  dir_.WriteFile("Page100.ttx", FileBytes(MakeSet(0x100, "index")));
  ASSERT_TRUE(carrousel_.Lock());
  EXPECT_EQ(repository_->ReadAll().status, RepositoryReadResult::Status::kCarrouselInUse);
  carrousel_.Abort();
  EXPECT_EQ(Entry(carrousel_, 0x100), nullptr);
  EXPECT_TRUE(log_.messages.empty());
}

// A folder that is not there to read is an error the core can tell from an empty
// repository, and the carousel is left alone.
TEST_F(RepositoryTest, AFolderThatCannotBeReadIsAnError) {
  dir_.WriteFile("plain", "a file, not a folder");
  std::filesystem::create_directory(dir_ / "closed");
  std::filesystem::permissions(dir_ / "closed", std::filesystem::perms::none);
  struct Case {
    std::string directory;
    std::string reason;
  };
  std::vector<Case> cases = {
      {dir_ / "missing/", "No such file or directory"},
      {dir_ / "plain/", "not a folder"},
  };
  if (::geteuid() != 0) cases.push_back({dir_ / "closed/", "Permission denied"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    log_.messages.clear();
    repository_->SetDirectory(c.directory);
    const RepositoryReadResult read = repository_->ReadAll();
    EXPECT_EQ(read.status, RepositoryReadResult::Status::kFolderUnreadable);
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(Ids(), std::vector<std::uint32_t>{msg::kRepositoryOpenFailed});
    EXPECT_EQ(Arguments(), (std::vector<std::vector<std::string>>{{c.directory, c.reason}}));
    EXPECT_TRUE(carrousel_.Lock());  // the lock was given back
    carrousel_.Abort();
  }
  std::filesystem::permissions(dir_ / "closed", std::filesystem::perms::owner_all);

  // An empty folder is a clean read of no pages.
  repository_->SetDirectory(dir_ / "closed/");
  const RepositoryReadResult empty = repository_->ReadAll();
  EXPECT_TRUE(empty.ok());
  EXPECT_EQ(empty.files_read, 0u);
}

// Every broken file is reported and skipped; the good ones are still read and the
// update is committed.
TEST_F(RepositoryTest, BrokenFilesAreReportedAndSkipped) {
  std::string wrong_first = FileBytes(MakeSet(0x101, "a"));
  wrong_first[0] = 'X';
  std::string wrong_banner_end = FileBytes(MakeSet(0x102, "b"));
  wrong_banner_end[18] = '1';
  std::string truncated = FileBytes(MakeSet(0x103, "c"));
  truncated.resize(truncated.size() / 2);
  // A whole BER element, but no page object.
  const std::string garbled = std::string(kTTXPageFileBanner) +
                              "\x04\x02"
                              "ab";
  MultiTTXTransmitPage mixed = MakeSet(0x105, "e");
  mixed.AppendWithAttributes(MakeSubpage(0x106, 2, "f"));

  struct Case {
    const char* name;
    std::string content;
    std::uint32_t message;
    const char* second_argument;  // the reason, or the page number of messages 1 and 4
  };
  const std::vector<Case> cases = {
      {"Page101.ttx", wrong_first, msg::kRepositoryReadFailed, "no page file banner"},
      {"Page102.ttx", wrong_banner_end, msg::kRepositoryReadFailed, "no page file banner"},
      {"Page103.ttx", truncated, msg::kRepositoryReadFailed,
       "truncated: the page object is cut short"},
      {"Page104.ttx", "ORLEX Teletext V1.0", msg::kRepositoryReadFailed,
       "truncated: it ends in the banner"},
      {"Page109.ttx", "ORLEX", msg::kRepositoryReadFailed, "truncated: it ends in the banner"},
      {"Page10a.ttx", garbled, msg::kRepositoryReadFailed, "no readable page object"},
      {"Page10b.ttx", "", msg::kRepositoryReadFailed, "the file is empty"},
      {"Page105.ttx", FileBytes(mixed), msg::kIllegalPageNumber, "000"},
      {"Page106.ttx", FileBytes(MakeSet(0x1FF, "g")), msg::kIllegalPageNumber, "1ff"},
      {"Page107.ttx", FileBytes(MultiTTXTransmitPage()), msg::kPageIsEmpty, "000"},
  };
  for (const Case& c : cases) dir_.WriteFile(c.name, c.content);
  dir_.WriteFile("Page1a0.ttx", FileBytes(MakeSet(0x1A0, "good")));
  // Neither a folder nor a FIFO is opened for reading (a FIFO would wait for a writer
  // for ever); a file beyond the size bound is not read at all.
  std::filesystem::create_directory(dir_ / "Page108.ttx");
  ASSERT_EQ(::mkfifo((dir_ / "Page10c.ttx").c_str(), 0600), 0);
  {
    std::ofstream big(dir_ / "Page10d.ttx", std::ios::binary);
    big << FileBytes(MakeSet(0x10D, "big"));
  }
  std::filesystem::resize_file(dir_ / "Page10d.ttx", kTTXPageFileMaxSize + 1);  // sparse
  const std::vector<std::pair<std::string, std::string>> special = {
      {"Page108.ttx", "not a regular file"},
      {"Page10c.ttx", "not a regular file"},
      {"Page10d.ttx", "too large: more than " + std::to_string(kTTXPageFileMaxSize) + " bytes"},
  };

  const RepositoryReadResult read = repository_->ReadAll();
  EXPECT_FALSE(read.ok());
  EXPECT_EQ(read.files_read, 1u);
  EXPECT_EQ(read.files_skipped, cases.size() + special.size());
  EXPECT_EQ(Title(0x1A0), "good");
  EXPECT_TRUE(carrousel_.IsCurrentFront());
  TTXCarrousel::PageIterator pages(carrousel_, TTXCarrousel::PageSequenceSpec{{{0x100, 0x8FE}}});
  EXPECT_EQ(pages.Count(), 1u);

  ASSERT_EQ(log_.messages.size(), cases.size() + special.size());
  const auto message_of = [&](const std::string& path) {
    return std::find_if(log_.messages.begin(), log_.messages.end(), [&](const RecordedMessage& m) {
      return !m.arguments.empty() && m.arguments[0] == path;
    });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = message_of(dir_ / c.name);
    ASSERT_NE(found, log_.messages.end());
    EXPECT_EQ(found->id, c.message);
    EXPECT_EQ(found->arguments, (std::vector<std::string>{dir_ / c.name, c.second_argument}));
  }
  for (const auto& [name, reason] : special) {
    SCOPED_TRACE(name);
    const auto found = message_of(dir_ / name);
    ASSERT_NE(found, log_.messages.end());
    EXPECT_EQ(found->id, msg::kRepositoryReadFailed);
    EXPECT_EQ(found->arguments, (std::vector<std::string>{dir_ / name, reason}));
  }
}

TEST_F(RepositoryTest, AFileBeingWrittenElsewhereCannotBeOpened) {
  dir_.WriteFile("Page100.ttx", FileBytes(MakeSet(0x100, "index")));
  Shared_ofstream writer;
  ASSERT_TRUE(writer.open(dir_ / "Page100.ttx", std::ios::out | std::ios::app));
  EXPECT_FALSE(repository_->ReadAll());
  EXPECT_EQ(Ids(), std::vector<std::uint32_t>{msg::kRepositoryOpenFailed});
  EXPECT_EQ(log_.messages[0].arguments,
            (std::vector<std::string>{dir_ / "Page100.ttx", "another program is writing it"}));
}

// Names from a Win32 folder are found whatever their case. Of the files holding one
// page, the one named after it in the written spelling wins, else the first in byte
// order; the others are reported with both names, the same way at every start
// whatever order the folder lists them in.
TEST_F(RepositoryTest, OneFileWinsEachPageWhateverTheListingOrder) {
  struct File {
    const char* name;
    std::uint32_t page;
  };
  const File files[] = {
      {"PAGE120.TTX", 0x120}, {"Page120.ttx", 0x120}, {"page120.ttx", 0x120},
      {"Page1c0.ttx", 0x1C1}, {"PAGE1C1.TTX", 0x1C1}, {"pAGE1c1.ttx", 0x1C1},
      {"Pagecpy.ttx", 0x1C1}, {"page1D0.Ttx", 0x1D0},
  };
  // The same files created in two orders, so that the folders list them differently.
  const std::vector<std::string> folders = {"forward", "backward"};
  for (const std::string& folder : folders) {
    std::filesystem::create_directory(dir_ / folder);
    std::vector<File> order(std::begin(files), std::end(files));
    if (folder == "backward") std::reverse(order.begin(), order.end());
    for (const File& f : order) {
      dir_.WriteFile(folder + "/" + f.name, FileBytes(MakeSet(f.page, f.name)));
    }
  }
  for (const std::string& folder : folders) {
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(folder + " start " + std::to_string(start));
      log_.messages.clear();
      TTXCarrousel carrousel;
      std::ostringstream console;
      TTXRepository repository(carrousel, console);
      const std::string directory = dir_ / folder + "/";
      repository.SetDirectory(directory);
      const RepositoryReadResult read = repository.ReadAll();
      EXPECT_EQ(read.files_read, 3u);
      EXPECT_EQ(read.files_skipped, 5u);
      EXPECT_EQ(TitleIn(carrousel, 0x120), "Page120.ttx");  // its own name
      EXPECT_EQ(TitleIn(carrousel, 0x1C1), "PAGE1C1.TTX");  // first in byte order
      EXPECT_EQ(TitleIn(carrousel, 0x1D0), "page1D0.Ttx");  // the only one
      std::vector<std::vector<std::string>> reported = Arguments();
      std::sort(reported.begin(), reported.end());
      const auto duplicate = [&](const char* loser, const char* winner, const char* page) {
        return std::vector<std::string>{
            directory + loser,
            std::string("page ") + page + " is taken from " + directory + winner};
      };
      EXPECT_EQ(reported, (std::vector<std::vector<std::string>>{
                              duplicate("PAGE120.TTX", "Page120.ttx", "120"),
                              duplicate("Page1c0.ttx", "PAGE1C1.TTX", "1c1"),
                              duplicate("Pagecpy.ttx", "PAGE1C1.TTX", "1c1"),
                              duplicate("pAGE1c1.ttx", "PAGE1C1.TTX", "1c1"),
                              duplicate("page120.ttx", "Page120.ttx", "120"),
                          }));
      for (const RecordedMessage& m : log_.messages) {
        EXPECT_EQ(m.id, msg::kRepositoryReadFailed);
        EXPECT_EQ(m.type, EventType::kWarning);
      }
    }
  }
}

// A page read from a file of another name or letter case is deleted for good: the
// files that held it go when its own file is written or deleted, so that no restart
// brings back what was deleted or replaced.
TEST_F(RepositoryTest, AChangedPageLeavesNoOtherFileBehind) {
  struct Case {
    const char* name;  // the file the page is read from
    bool also_own_file;
    bool deleted;  // else rewritten
  };
  const Case cases[] = {
      {"PAGE120.TTX", false, true}, {"PAGE120.TTX", false, false}, {"page120.TTX", true, true},
      {"Pagecpy.ttx", true, true},  {"Page1a0.ttx", false, true},  {"Page1a0.ttx", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.also_own_file ? " with Page120.ttx" : "") +
                 (c.deleted ? ", deleted" : ", rewritten"));
    for (const std::string& name : Names()) std::filesystem::remove(dir_ / name);
    dir_.WriteFile(c.name, FileBytes(MakeSet(0x120, "old")));
    if (c.also_own_file) dir_.WriteFile("Page120.ttx", FileBytes(MakeSet(0x120, "own")));

    TTXCarrousel carrousel;
    std::ostringstream console;
    {
      TTXRepository repository(carrousel, console);
      repository.SetDirectory(dir_.path() + "/");
      repository.ReadAll();
      ASSERT_TRUE(carrousel.PageExists(0x120));
      repository.SetMethod(TTXRepository::BackupMethod::kOnChanges);
      ASSERT_TRUE(carrousel.Lock());
      if (c.deleted) {
        ASSERT_EQ(carrousel.DeletePage(0x120), 0);
      } else {
        ASSERT_EQ(carrousel.WritePageSet(MakeSet(0x120, "new"), 0x120), 0);
      }
      carrousel.Commit();
      repository.TimeSlice();
    }
    EXPECT_EQ(Names(),
              c.deleted ? std::vector<std::string>{} : std::vector<std::string>{"Page120.ttx"});
    EXPECT_EQ(TitlesAfterRestart({0x120}), std::vector<std::string>{c.deleted ? "<none>" : "new"});
    EXPECT_NE(console.str().find(std::string("removed ") + (dir_ / c.name)), std::string::npos)
        << console.str();
  }
}

// Page1a0.ttx holds page 1B0: writing page 1A0 overwrites that file, so page 1B0 gets
// its own file at once rather than being lost at the next start.
TEST_F(RepositoryTest, OverwritingAFileThatHeldAnotherPageSavesThatPage) {
  dir_.WriteFile("Page1a0.ttx", FileBytes(MakeSet(0x1B0, "moved")));
  ASSERT_TRUE(repository_->ReadAll());
  repository_->SetMethod(TTXRepository::BackupMethod::kOnChanges);
  Write(0x1A0, "own");
  Drain();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Page1a0.ttx", "Page1b0.ttx"}));
  EXPECT_EQ(TitlesAfterRestart({0x1A0, 0x1B0}), (std::vector<std::string>{"own", "moved"}));

  // Deleting page 1B0 now leaves page 1A0's file alone.
  Delete(0x1B0);
  Drain();
  EXPECT_EQ(Names(), std::vector<std::string>{"Page1a0.ttx"});
  EXPECT_TRUE(log_.messages.empty());
}

// Inside the folder a page file is a regular file: a symbolic link in its place,
// dangling or not, is replaced, and what it pointed at is left as it was.
TEST_F(RepositoryTest, ALinkInPlaceOfAPageFileIsReplacedNotFollowed) {
  std::filesystem::create_directory(dir_ / "outside");
  dir_.WriteFile("outside/precious", "not a page");
  std::filesystem::create_symlink(dir_ / "outside/precious", dir_ / "Page100.ttx");
  std::filesystem::create_symlink(dir_ / "outside/new-file", dir_ / "Page101.ttx");
  std::filesystem::create_symlink("Page100.ttx", dir_ / "Page102.ttx");
  repository_->SetMethod(TTXRepository::BackupMethod::kOnChanges);
  ASSERT_TRUE(carrousel_.Lock());
  for (const std::uint32_t page : {0x100u, 0x101u, 0x102u}) {
    ASSERT_EQ(carrousel_.WritePageSet(MakeSet(page, "page"), page), 0);
  }
  carrousel_.Commit();
  Drain();

  EXPECT_EQ(dir_.ReadFile("outside/precious"), "not a page");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "outside/new-file"));
  for (const char* name : {"Page100.ttx", "Page101.ttx", "Page102.ttx"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir_ / name)));
    EXPECT_EQ(FileTitle(name), "page");
    EXPECT_NE(console_.str().find((dir_ / name) + " was a symbolic link"), std::string::npos);
  }
  EXPECT_TRUE(log_.messages.empty());
}

// Temporary files of a write that a crash cut short are removed at start-up: those of
// a process that is gone or has this process's id; a running process may be writing.
TEST_F(RepositoryTest, StaleTemporaryFilesAreRemovedAtStartUp) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // a process id that no longer runs
  const std::string dead = std::to_string(child);
  const std::string self = std::to_string(::getpid());
  const std::string alive = std::to_string(::getppid());
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"Page123.ttx.tmp" + dead + ".1", true}, {"PAGE1A0.TTX.tmp" + dead + ".12", true},
      {"Page123.ttx.tmp" + self + ".3", true}, {"Page123.ttx.tmp" + alive + ".1", false},
      {"Page123.ttx.tmp" + dead, false},       {"Page123.ttx.tmp" + dead + ".x", false},
      {"notes.txt.tmp" + dead + ".1", false},  {"Page1234.ttx.tmp" + dead + ".1", false},
  };
  for (const auto& c : cases) dir_.WriteFile(c.name, "half a page");
  dir_.WriteFile("Page100.ttx", FileBytes(MakeSet(0x100, "index")));

  EXPECT_TRUE(repository_->ReadAll());
  EXPECT_EQ(Title(0x100), "index");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Exists(c.name), !c.removed);
    EXPECT_EQ(console_.str().find((dir_ / c.name) + ",") != std::string::npos, c.removed);
  }
}

// Reading stops at the first file whose set would take the carousel past the bound,
// whatever would fit after it, and says so.
TEST_F(RepositoryTest, ReadingStopsAtTheBoundOnSubpages) {
  repository_->SetMaxSubpages(5);
  dir_.WriteFile("Page100.ttx", FileBytes(MakeSet(0x100, "a", 2)));
  dir_.WriteFile("Page101.ttx", FileBytes(MakeSet(0x101, "b", 3)));
  dir_.WriteFile("Page102.ttx", FileBytes(MakeSet(0x102, "c", 1)));
  dir_.WriteFile("Page103.ttx", FileBytes(MakeSet(0x103, "d", 1)));
  dir_.WriteFile("PAGE101.TTX", FileBytes(MakeSet(0x101, "e", 2)));  // read first, replaced

  const RepositoryReadResult read = repository_->ReadAll();
  EXPECT_TRUE(read.bound_reached);
  EXPECT_EQ(read.files_read, 2u);
  EXPECT_EQ(read.files_skipped, 3u);  // the replaced PAGE101.TTX and the last two
  EXPECT_EQ(Title(0x100), "a");
  EXPECT_EQ(Title(0x101), "b");
  EXPECT_EQ(Title(0x102), "<none>");
  EXPECT_EQ(Title(0x103), "<none>");
  ASSERT_EQ(Ids(),
            (std::vector<std::uint32_t>{msg::kRepositoryReadFailed, msg::kRepositoryReadFailed}));
  EXPECT_EQ(log_.messages[1].arguments,
            (std::vector<std::string>{dir_ / "Page102.ttx",
                                      "the carousel would hold more than 5 subpages; this file "
                                      "and the 1 after it are not read"}));
  EXPECT_EQ(log_.messages[1].type, EventType::kError);
}

TEST_F(RepositoryTest, NeverWritesNothing) {
  Write(0x123, "one");
  Delete(0x123);
  EXPECT_TRUE(Names().empty());
  EXPECT_TRUE(repository_->PendingPages().empty());
}

// "On Changes" writes nothing inside the commit: the main loop's time slice hands the
// queued pages to the writer thread, each once with its latest content.
TEST_F(RepositoryTest, OnChangesWritesAndDeletesThroughTheWriterThread) {
  repository_->SetMethod(TTXRepository::BackupMethod::kOnChanges);
  store_.Hold();
  Write(0x123, "first");
  EXPECT_EQ(repository_->PendingPages(), std::vector<std::uint16_t>{0x123});
  repository_->TimeSlice();  // handed over; the writer is held, the pass goes on
  ASSERT_TRUE(store_.WaitUntilHeld());
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(repository_->PendingPages(), std::vector<std::uint16_t>{0x123});
  store_.Release();
  repository_->WaitUntilIdle();
  EXPECT_EQ(FileTitle("Page123.ttx"), "first");
  EXPECT_TRUE(repository_->PendingPages().empty());

  Write(0x123, "second");
  Write(0x123, "third");
  EXPECT_EQ(repository_->PendingPages(), std::vector<std::uint16_t>{0x123});
  Drain();
  EXPECT_EQ(FileTitle("Page123.ttx"), "third");
  EXPECT_EQ(store_.Attempts(), 2u);

  // One commit that deletes one page and writes another.
  ASSERT_TRUE(carrousel_.Lock());
  ASSERT_EQ(carrousel_.DeletePage(0x123), 0);
  ASSERT_EQ(carrousel_.WritePageSet(MakeSet(0x124, "other"), 0x124), 0);
  carrousel_.Commit();
  Drain();
  EXPECT_EQ(Names(), std::vector<std::string>{"Page124.ttx"});  // no temporary files left
  EXPECT_EQ(FileTitle("Page124.ttx"), "other");

  // A file that is already gone is no error.
  EXPECT_TRUE(repository_->WritePageFile(0x123));
  EXPECT_TRUE(log_.messages.empty());
  EXPECT_TRUE(repository_->PendingPages().empty());
  EXPECT_EQ(repository_->FailedWrites(), 0u);
}

// Group commit: what is handed over while the writer stores a batch goes to the disk
// together in the next one, and a page changed again meanwhile is written once, with
// its newest content. The main thread never waits for the writer.
TEST_F(RepositoryTest, OnChangesStoresWhatWaitsAsOneBatch) {
  repository_->SetMethod(TTXRepository::BackupMethod::kOnChanges);
  store_.Hold();
  Write(0x100, "first batch");
  repository_->HandOver();
  ASSERT_TRUE(store_.WaitUntilHeld());  // the writer holds the first batch
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(carrousel_.Lock());
    for (std::uint32_t page = 0x101; page <= 0x140; ++page) {
      ASSERT_EQ(carrousel_.WritePageSet(MakeSet(page, "round " + std::to_string(round)), page), 0);
    }
    carrousel_.Commit();
    repository_->HandOver();
  }
  EXPECT_EQ(repository_->PendingPages().size(), 65u);
  store_.Release();
  repository_->WaitUntilIdle();
  EXPECT_EQ(store_.BatchSizes(), (std::vector<std::size_t>{1, 64}));
  EXPECT_EQ(Names().size(), 65u);
  EXPECT_EQ(TitlesAfterRestart({0x100, 0x101, 0x140}),
            (std::vector<std::string>{"first batch", "round 2", "round 2"}));
  EXPECT_TRUE(repository_->PendingPages().empty());
  EXPECT_TRUE(log_.messages.empty());
}

TEST_F(RepositoryTest, IntervalBatchesTheChangesOfEachPeriod) {
  ASSERT_TRUE(repository_->SetMethod("Interval"));
  ASSERT_TRUE(repository_->SetInterval(60));  // next backup 60 s from now
  Write(0x123, "v1");
  Write(0x200, "other");
  clock_.Advance(20'000);
  Write(0x123, "v2");
  clock_.Advance(20'000);
  Write(0x123, "v3");
  EXPECT_EQ(repository_->PendingPages(), (std::vector<std::uint16_t>{0x123, 0x200}));

  repository_->TimeSlice();  // 40 s: not yet
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(console_.str(), "");

  clock_.Advance(20'000);
  repository_->TimeSlice();  // 60 s: one write of each page, the last content
  repository_->WaitUntilIdle();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Page123.ttx", "Page200.ttx"}));
  EXPECT_EQ(FileTitle("Page123.ttx"), "v3");
  EXPECT_EQ(console_.str(), "Repository Update...done!\n");
  EXPECT_TRUE(repository_->PendingPages().empty());

  repository_->TimeSlice();  // at most once per period
  clock_.Advance(60'000);
  repository_->TimeSlice();  // the texts come even with nothing pending
  EXPECT_EQ(console_.str(), "Repository Update...done!\nRepository Update...done!\n");
}

TEST_F(RepositoryTest, TheFirstIntervalBackupComesAtTheFirstSlice) {
  Write(0x123, "v1");  // "Never": not even pending
  EXPECT_TRUE(repository_->PendingPages().empty());
  repository_->SetMethod(TTXRepository::BackupMethod::kInterval);
  Write(0x124, "v1");
  repository_->TimeSlice();  // the timer was made due in the past
  repository_->WaitUntilIdle();
  EXPECT_EQ(Names(), std::vector<std::string>{"Page124.ttx"});
  EXPECT_EQ(console_.str(), "Repository Update...done!\n");
}

TEST_F(RepositoryTest, BackupMethodSettings) {
  struct Case {
    const char* text;
    bool accepted;
    const char* method_after;
  };
  const Case cases[] = {
      {"never", true, "Never"},       {"ON CHANGES", true, "On Changes"},
      {"Interval", true, "Interval"}, {"OnChanges", false, "Interval"},
      {"", false, "Interval"},        {"Never ", false, "Interval"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(repository_->SetMethod(c.text), c.accepted);
    EXPECT_EQ(repository_->MethodText(), c.method_after);
  }
}

TEST_F(RepositoryTest, BackupIntervalSettings) {
  EXPECT_EQ(repository_->Interval(), 600u);
  struct Case {
    const char* text;
    bool accepted;
    std::uint32_t interval_after;
  };
  const Case cases[] = {
      {"0", false, 600},
      {"1", true, 1},
      {"abc", false, 1},
      {"-5", false, 1},
      {" 42 seconds", true, 42},
      {"+7", true, 7},
      {"", false, 7},
      {"99999999999", true, 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(repository_->SetInterval(std::string_view(c.text)), c.accepted);
    EXPECT_EQ(repository_->Interval(), c.interval_after);
  }
  EXPECT_EQ(TTXRepository::kIntervalReply, "Interval must be greater than 1 second");
  EXPECT_EQ(TTXRepository::kIllegalValueReply, "Illegal value");
}

TEST_F(RepositoryTest, TheIntervalReadsNotApplicableUnlessTheMethodIsInterval) {
  ASSERT_TRUE(repository_->SetInterval(90));
  EXPECT_EQ(repository_->IntervalText(), "N/A");  // "Never"
  repository_->SetMethod(TTXRepository::BackupMethod::kOnChanges);
  EXPECT_EQ(repository_->IntervalText(), "N/A");
  repository_->SetMethod(TTXRepository::BackupMethod::kInterval);
  EXPECT_EQ(repository_->IntervalText(), "90");
}

TEST_F(RepositoryTest, SettingTheIntervalRestartsTheTimer) {
  repository_->SetMethod(TTXRepository::BackupMethod::kInterval);
  ASSERT_TRUE(repository_->SetInterval(10));
  clock_.Advance(9'000);
  repository_->TimeSlice();
  EXPECT_EQ(console_.str(), "");
  clock_.Advance(1'000);
  repository_->TimeSlice();
  EXPECT_EQ(console_.str(), "Repository Update...done!\n");
}

// Changing the method neither writes nor drops the pending pages; destruction writes
// them whatever the method, and leaves the listener list.
TEST_F(RepositoryTest, PendingPagesAreWrittenAtDestruction) {
  repository_->SetMethod(TTXRepository::BackupMethod::kInterval);
  ASSERT_TRUE(repository_->SetInterval(600));
  Write(0x123, "pending");
  Write(0x150, "gone later");
  repository_->SetMethod(TTXRepository::BackupMethod::kNever);
  Write(0x124, "not pending");
  EXPECT_EQ(repository_->PendingPages(), (std::vector<std::uint16_t>{0x123, 0x150}));
  Delete(0x150);
  EXPECT_TRUE(Names().empty());

  repository_.reset();
  EXPECT_EQ(Names(), std::vector<std::string>{"Page123.ttx"});
  Write(0x125, "after");  // the carousel no longer calls the repository
  EXPECT_EQ(Names(), std::vector<std::string>{"Page123.ttx"});
}

// A page set with every feature of the page objects, and X/27/0 links that the
// carousel holds relative to the page's magazine, come back from their file exactly.
TEST_F(RepositoryTest, PagesRoundTripThroughTheirFiles) {
  MultiTTXTransmitPage linked = MakeSet(0x250, "links", 2);
  for (std::size_t i = 0; i < linked.Count(); ++i) {
    TTXTransmitPage& page = linked.Subpage(i);
    page.SetLink(0, PageLink{0x301, 0x3F7F});
    PacketData x27;
    const auto bytes = page.Packet(27, 0);
    std::copy(bytes.begin(), bytes.end(), x27.begin());
    x27[37] = Hamming84Nibble(0x8);  // link control flag
    page.SetPacket(27, x27);
  }
  repository_->SetMethod(TTXRepository::BackupMethod::kOnChanges);
  ASSERT_TRUE(carrousel_.Lock());
  ASSERT_EQ(carrousel_.WritePageSet(MakeRichSet(), 0x1A0), 0);
  ASSERT_EQ(carrousel_.WritePageSet(linked, 0x250), 0);
  carrousel_.Commit();
  Drain();

  TTXCarrousel restored;
  TTXRepository reader(restored, console_);
  reader.SetDirectory(dir_.path() + "/");
  ASSERT_TRUE(reader.ReadAll());
  for (const std::uint32_t page : {0x1A0u, 0x250u}) {
    SCOPED_TRACE(page);
    ASSERT_NE(Entry(restored, page), nullptr);
    EXPECT_TRUE(SameTimedSet(*Entry(carrousel_, page), *Entry(restored, page)));
  }
  PageLink link;
  ASSERT_TRUE(Entry(restored, 0x250)->Subpage(1).GetLink(0, link));
  EXPECT_EQ(link.page, 0x301u);  // as held, not converted
}

// The file is replaced whole or not at all: a write that fails part way (here: the
// file size limit, as a full disk would) leaves the old file and no temporary file.
TEST_F(RepositoryTest, AFailedWriteLeavesTheOldFile) {
  repository_->SetMethod(TTXRepository::BackupMethod::kOnChanges);
  Write(0x123, "old");
  Drain();
  const std::string old_bytes = dir_.ReadFile("Page123.ttx");
  ASSERT_TRUE(carrousel_.Lock());
  ASSERT_EQ(carrousel_.WritePageSet(MakeSet(0x123, "new", 4), 0x123), 0);
  carrousel_.Commit();

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Drain();  // the writer thread writes here
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(dir_.ReadFile("Page123.ttx"), old_bytes);
  EXPECT_EQ(Names(), std::vector<std::string>{"Page123.ttx"});
  EXPECT_EQ(Ids(), std::vector<std::uint32_t>{msg::kRepositoryWriteFailed});
  EXPECT_EQ(log_.messages[0].arguments,
            (std::vector<std::string>{dir_ / "Page123.ttx", std::strerror(EFBIG)}));
  EXPECT_EQ(log_.messages[0].category, 500);
  EXPECT_EQ(repository_->PendingPages(), std::vector<std::uint16_t>{0x123});  // tried again
}

TEST_F(RepositoryTest, WriteAndDeleteFailuresAreReported) {
  repository_->SetMethod(TTXRepository::BackupMethod::kOnChanges);
  // A page whose file cannot be deleted: a directory stands there.
  Write(0x130, "page");
  Drain();
  ASSERT_TRUE(std::filesystem::remove(dir_ / "Page130.ttx"));
  std::filesystem::create_directory(dir_ / "Page130.ttx");
  dir_.WriteFile("Page130.ttx/inside", "x");
  Delete(0x130);
  Drain();
  // A directory that does not exist: nothing can be created in it.
  repository_->SetDirectory(dir_ / "missing/");
  Write(0x131, "page");
  Drain();

  EXPECT_EQ(Ids(), (std::vector<std::uint32_t>{msg::kRepositoryDeleteFailed,
                                               msg::kRepositoryCreateFailed}));
  EXPECT_EQ(log_.messages[0].arguments,
            (std::vector<std::string>{dir_ / "Page130.ttx", std::strerror(EISDIR)}));
  EXPECT_EQ(log_.messages[1].arguments,
            (std::vector<std::string>{dir_ / "missing/Page131.ttx", std::strerror(ENOENT)}));
  EXPECT_FALSE(repository_->WritePageFile(0x131));
  EXPECT_FALSE(repository_->WritePageFile(0x900));  // outside the table: nothing to do
}


// --- A disk that cannot take the file ----------------------------------------------------

// A page whose file cannot be stored is never dropped, whatever the method: it stays
// pending and is tried again after a pause that doubles up to a few seconds, the
// failure is logged once with the system's reason, and once space is back the page is
// stored and that is logged too.
TEST_F(RepositoryTest, AFailedPageIsTriedAgainUntilItIsStored) {
  for (const auto method :
       {TTXRepository::BackupMethod::kOnChanges, TTXRepository::BackupMethod::kInterval}) {
    SCOPED_TRACE(static_cast<int>(method));
    log_.messages.clear();
    for (const std::string& name : Names()) std::filesystem::remove(dir_ / name);
    TTXCarrousel carrousel;
    std::ostringstream console;
    TTXRepository repository(carrousel, console, &store_);
    repository.SetDirectory(dir_.path() + "/");
    repository.SetMethod(method);
    store_.SetFull(true);
    ASSERT_TRUE(carrousel.Lock());
    ASSERT_EQ(carrousel.WritePageSet(MakeSet(0x150, "kept"), 0x150), 0);
    carrousel.Commit();
    const auto pass = [&] {
      repository.TimeSlice();
      repository.WaitUntilIdle();
    };
    const std::size_t before = store_.Attempts();
    pass();  // the first attempt ("Interval": the first backup is due at once)
    ASSERT_EQ(store_.Attempts(), before + 1);
    EXPECT_EQ(repository.PendingPages(), std::vector<std::uint16_t>{0x150});
    EXPECT_EQ(Ids(), std::vector<std::uint32_t>{msg::kRepositoryWriteFailed});
    EXPECT_EQ(log_.messages[0].arguments,
              (std::vector<std::string>{dir_ / "Page150.ttx", std::strerror(ENOSPC)}));

    std::size_t attempts = 1;
    for (const std::uint32_t pause : {250u, 500u, 1000u, 2000u, 4000u, 4000u}) {
      SCOPED_TRACE(pause);
      EXPECT_EQ(repository.MillisecondsToNextRetry(), std::optional<std::uint32_t>(pause));
      clock_.Advance(pause - 1);
      pass();
      EXPECT_EQ(store_.Attempts(), before + attempts);
      EXPECT_EQ(repository.MillisecondsToNextRetry(), std::optional<std::uint32_t>(1));
      clock_.Advance(1);
      pass();
      EXPECT_EQ(store_.Attempts(), before + ++attempts);
    }
    EXPECT_EQ(repository.FailedWrites(), attempts);
    EXPECT_EQ(log_.messages.size(), 1u);  // not again at every attempt
    EXPECT_TRUE(Names().empty());

    store_.SetFull(false);
    clock_.Advance(TTXRepository::kMaxRetryPauseMs);
    pass();
    EXPECT_TRUE(repository.PendingPages().empty());
    EXPECT_EQ(repository.MillisecondsToNextRetry(), std::nullopt);
    EXPECT_EQ(Ids(),
              (std::vector<std::uint32_t>{msg::kRepositoryWriteFailed, msg::kRepositoryWrittenAgain}));
    EXPECT_EQ(log_.messages[1].arguments,
              (std::vector<std::string>{dir_ / "Page150.ttx", std::to_string(attempts)}));
    EXPECT_EQ(TitlesAfterRestart({0x150}), std::vector<std::string>{"kept"});
  }
}

// What a reply waits for: the content it acknowledged, or newer, durable. The first
// failed attempt ends the wait with kFailed; a change after it goes to the disk at
// once, without waiting for the pause.
TEST_F(RepositoryTest, ReceiptsTellWhenTheAcknowledgedContentIsStored) {
  repository_->SetMethod(TTXRepository::BackupMethod::kOnChanges);
  const std::vector<std::uint16_t> page{0x160};
  store_.SetFull(true);
  Write(0x160, "v1");
  repository_->HandOver();
  const TTXRepository::StoreReceipt first = repository_->ReceiptFor(page);
  repository_->WaitUntilIdle();
  EXPECT_EQ(repository_->Check(first), TTXRepository::StoreState::kFailed);

  store_.SetFull(false);
  store_.Hold();
  Write(0x160, "v2");
  repository_->HandOver();  // no pause: the new content goes now
  const TTXRepository::StoreReceipt second = repository_->ReceiptFor(page);
  ASSERT_TRUE(store_.WaitUntilHeld());
  EXPECT_EQ(repository_->Check(second), TTXRepository::StoreState::kWaiting);
  store_.Release();
  repository_->WaitUntilIdle();
  EXPECT_EQ(repository_->Check(second), TTXRepository::StoreState::kStored);
  EXPECT_EQ(repository_->Check(first), TTXRepository::StoreState::kStored);  // newer is stored
  EXPECT_EQ(FileTitle("Page160.ttx"), "v2");
  EXPECT_EQ(repository_->Check({}), TTXRepository::StoreState::kStored);

  // Other methods reply at the commit: nothing to wait for.
  repository_->SetMethod(TTXRepository::BackupMethod::kInterval);
  Write(0x161, "later");
  EXPECT_EQ(repository_->Check(repository_->ReceiptFor(std::vector<std::uint16_t>{0x161})),
            TTXRepository::StoreState::kStored);
}

// At shutdown every pending page is tried once more, whatever its pause; those that
// still cannot be stored are named on the console, once.
TEST_F(RepositoryTest, ShutdownNamesThePagesThatCannotBeStored) {
  repository_->SetMethod(TTXRepository::BackupMethod::kOnChanges);
  store_.SetFull(true);
  Write(0x170, "a");
  Write(0x171, "b");
  Drain();
  ASSERT_EQ(repository_->PendingPages(), (std::vector<std::uint16_t>{0x170, 0x171}));
  const std::size_t before = store_.Attempts();
  EXPECT_FALSE(repository_->FlushPending());
  EXPECT_EQ(store_.Attempts(), before + 2);
  for (const std::uint32_t page : {0x170u, 0x171u}) {
    const std::string line = "Repository: page " + std::string(page == 0x170 ? "170" : "171") +
                             " is not stored in " + repository_->FileName(page) + ": " +
                             std::strerror(ENOSPC) + "\n";
    EXPECT_NE(console_.str().find(line), std::string::npos) << console_.str();
  }
  const std::string told = console_.str();
  repository_.reset();  // tries once more, names nothing twice
  EXPECT_EQ(console_.str(), told);
  EXPECT_TRUE(Names().empty());

  // Space back by shutdown: the pages are stored without waiting for their pause.
  repository_ = std::make_unique<TTXRepository>(carrousel_, console_, &store_);
  repository_->SetDirectory(dir_.path() + "/");
  repository_->SetMethod(TTXRepository::BackupMethod::kOnChanges);
  Write(0x172, "c");
  Drain();
  store_.SetFull(false);
  EXPECT_TRUE(repository_->FlushPending());
  EXPECT_EQ(TitlesAfterRestart({0x172}), std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace pagora
