#include "repository/ttx_repository.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/recording_log_device.h"
#include "messages/message_ids.h"
#include "platform/clock.h"
#include "platform/scratch_directory.h"
#include "platform/shared_fstream.h"
#include "teletext/carrousel_page_set.h"
#include "teletext/hamming.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "ttxnet/page_test_util.h"
#include "ttxnet/ttx_page_file.h"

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

  const CarrouselPageSet* Entry(const TTXCarrousel& carrousel, std::uint32_t page_number) const {
    return carrousel.FrontTable().Entry(page_number - TTXCarrousel::kFirstPage);
  }
  std::string Title(std::uint32_t page_number) const {
    const CarrouselPageSet* set = Entry(carrousel_, page_number);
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

  ManualClock clock_{1'700'000'000'000, 1000};
  ScopedClock scoped_clock_{clock_};
  RecordingLogDevice log_;
  ScratchDirectory dir_;
  TTXCarrousel carrousel_;
  std::ostringstream console_;
  std::unique_ptr<TTXRepository> repository_ =
      std::make_unique<TTXRepository>(carrousel_, console_);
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
  EXPECT_FALSE(repository_->ReadAll());
  carrousel_.Abort();
  EXPECT_EQ(Entry(carrousel_, 0x100), nullptr);
  EXPECT_TRUE(log_.messages.empty());
}

TEST_F(RepositoryTest, AMissingDirectoryReadsNoPages) {
  repository_->SetDirectory(dir_ / "missing/");
  EXPECT_FALSE(repository_->ReadAll());
  EXPECT_TRUE(log_.messages.empty());
  EXPECT_TRUE(carrousel_.Lock());  // the lock was given back
  carrousel_.Abort();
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
  MultiTTXTransmitPage mixed = MakeSet(0x105, "e");
  mixed.AppendWithAttributes(MakeSubpage(0x106, 2, "f"));

  struct Case {
    const char* name;
    std::string content;
    std::uint32_t message;
    const char* page_argument;  // second argument of messages 1 and 4
  };
  const std::vector<Case> cases = {
      {"Page101.ttx", wrong_first, msg::kRepositoryReadFailed, nullptr},
      {"Page102.ttx", wrong_banner_end, msg::kRepositoryReadFailed, nullptr},
      {"Page103.ttx", truncated, msg::kRepositoryReadFailed, nullptr},
      {"Page104.ttx", "ORLEX Teletext V1.0", msg::kRepositoryReadFailed, nullptr},
      {"Page105.ttx", FileBytes(mixed), msg::kIllegalPageNumber, "000"},
      {"Page106.ttx", FileBytes(MakeSet(0x1FF, "g")), msg::kIllegalPageNumber, "1ff"},
      {"Page107.ttx", FileBytes(MultiTTXTransmitPage()), msg::kPageIsEmpty, "000"},
  };
  for (const Case& c : cases) dir_.WriteFile(c.name, c.content);
  dir_.WriteFile("Page1a0.ttx", FileBytes(MakeSet(0x1A0, "good")));
  std::filesystem::create_directory(dir_ / "Page108.ttx");

  EXPECT_FALSE(repository_->ReadAll());
  EXPECT_EQ(Title(0x1A0), "good");
  EXPECT_TRUE(carrousel_.IsCurrentFront());
  TTXCarrousel::PageIterator pages(carrousel_, TTXCarrousel::PageSequenceSpec{{{0x100, 0x8FE}}});
  EXPECT_EQ(pages.Count(), 1u);

  ASSERT_EQ(log_.messages.size(), cases.size() + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / c.name;
    const auto found = std::find_if(
        log_.messages.begin(), log_.messages.end(),
        [&](const RecordedMessage& m) { return !m.arguments.empty() && m.arguments[0] == path; });
    ASSERT_NE(found, log_.messages.end());
    EXPECT_EQ(found->id, c.message);
    if (c.page_argument != nullptr) {
      EXPECT_EQ(found->arguments, (std::vector<std::string>{path, c.page_argument}));
    } else {
      EXPECT_EQ(found->arguments.size(), 1u);
    }
  }
  const auto directory = std::find_if(
      log_.messages.begin(), log_.messages.end(),
      [&](const RecordedMessage& m) { return m.arguments[0] == dir_ / "Page108.ttx"; });
  ASSERT_NE(directory, log_.messages.end());
  EXPECT_EQ(directory->id, msg::kRepositoryOpenFailed);
}

TEST_F(RepositoryTest, AFileBeingWrittenElsewhereCannotBeOpened) {
  dir_.WriteFile("Page100.ttx", FileBytes(MakeSet(0x100, "index")));
  Shared_ofstream writer;
  ASSERT_TRUE(writer.open(dir_ / "Page100.ttx", std::ios::out | std::ios::app));
  EXPECT_FALSE(repository_->ReadAll());
  EXPECT_EQ(Ids(), std::vector<std::uint32_t>{msg::kRepositoryOpenFailed});
  EXPECT_EQ(log_.messages[0].arguments, std::vector<std::string>{dir_ / "Page100.ttx"});
}

// Names from a Win32 folder are found whatever their case; the file in the spelling
// the repository writes is read last, so its content wins.
TEST_F(RepositoryTest, NamesAreMatchedWithoutRegardToCase) {
  dir_.WriteFile("PAGE120.TTX", FileBytes(MakeSet(0x120, "old copy")));
  dir_.WriteFile("Page120.ttx", FileBytes(MakeSet(0x120, "written")));
  dir_.WriteFile("page1C0.Ttx", FileBytes(MakeSet(0x1C0, "upper")));
  EXPECT_TRUE(repository_->ReadAll());
  EXPECT_EQ(Title(0x120), "written");
  EXPECT_EQ(Title(0x1C0), "upper");
  EXPECT_NE(console_.str().find("PAGE120.TTX"), std::string::npos);
  EXPECT_NE(console_.str().find("page1C0.Ttx"), std::string::npos);
  EXPECT_EQ(console_.str().find("Page120.ttx"), std::string::npos);
}

TEST_F(RepositoryTest, NeverWritesNothing) {
  Write(0x123, "one");
  Delete(0x123);
  EXPECT_TRUE(Names().empty());
  EXPECT_TRUE(repository_->PendingPages().empty());
}

TEST_F(RepositoryTest, OnChangesWritesAndDeletesAtOnce) {
  repository_->SetMethod(TTXRepository::BackupMethod::kOnChanges);
  Write(0x123, "first");
  EXPECT_EQ(FileTitle("Page123.ttx"), "first");
  Write(0x123, "second");
  EXPECT_EQ(FileTitle("Page123.ttx"), "second");

  // One commit that deletes one page and writes another.
  ASSERT_TRUE(carrousel_.Lock());
  ASSERT_EQ(carrousel_.DeletePage(0x123), 0);
  ASSERT_EQ(carrousel_.WritePageSet(MakeSet(0x124, "other"), 0x124), 0);
  carrousel_.Commit();
  EXPECT_EQ(Names(), std::vector<std::string>{"Page124.ttx"});  // no temporary files left
  EXPECT_EQ(FileTitle("Page124.ttx"), "other");

  // A file that is already gone is no error.
  EXPECT_TRUE(repository_->WritePageFile(0x123));
  EXPECT_TRUE(log_.messages.empty());
  EXPECT_TRUE(repository_->PendingPages().empty());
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
  const std::string old_bytes = dir_.ReadFile("Page123.ttx");
  ASSERT_TRUE(carrousel_.Lock());
  ASSERT_EQ(carrousel_.WritePageSet(MakeSet(0x123, "new", 4), 0x123), 0);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  carrousel_.Commit();  // "On Changes" writes here
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(dir_.ReadFile("Page123.ttx"), old_bytes);
  EXPECT_EQ(Names(), std::vector<std::string>{"Page123.ttx"});
  EXPECT_EQ(Ids(), std::vector<std::uint32_t>{msg::kRepositoryWriteFailed});
  EXPECT_EQ(log_.messages[0].arguments, std::vector<std::string>{dir_ / "Page123.ttx"});
  EXPECT_EQ(log_.messages[0].category, 500);
}

TEST_F(RepositoryTest, WriteAndDeleteFailuresAreReported) {
  repository_->SetMethod(TTXRepository::BackupMethod::kOnChanges);
  // A page whose file cannot be deleted: a directory stands there.
  Write(0x130, "page");
  ASSERT_TRUE(std::filesystem::remove(dir_ / "Page130.ttx"));
  std::filesystem::create_directory(dir_ / "Page130.ttx");
  Delete(0x130);
  // A directory that does not exist: nothing can be created in it.
  repository_->SetDirectory(dir_ / "missing/");
  Write(0x131, "page");

  EXPECT_EQ(Ids(), (std::vector<std::uint32_t>{msg::kRepositoryDeleteFailed,
                                               msg::kRepositoryCreateFailed}));
  EXPECT_EQ(log_.messages[0].arguments, std::vector<std::string>{dir_ / "Page130.ttx"});
  EXPECT_EQ(log_.messages[1].arguments, std::vector<std::string>{dir_ / "missing/Page131.ttx"});
  EXPECT_FALSE(repository_->WritePageFile(0x131));
  EXPECT_FALSE(repository_->WritePageFile(0x900));  // outside the table: nothing to do
}

// A failed write is not retried until the page changes again.
TEST_F(RepositoryTest, AFailedIntervalWriteLeavesThePendingList) {
  repository_->SetMethod(TTXRepository::BackupMethod::kInterval);
  repository_->SetDirectory(dir_ / "missing/");
  Write(0x140, "page");
  repository_->TimeSlice();
  EXPECT_EQ(Ids(), std::vector<std::uint32_t>{msg::kRepositoryCreateFailed});
  EXPECT_TRUE(repository_->PendingPages().empty());
}

}  // namespace
}  // namespace pagora
