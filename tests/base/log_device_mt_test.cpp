// Emission from two threads at once (the main thread and the generator thread both log):
// the writes to the outputs are serialised, so every line arrives whole and in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/console_file_log_device.h"
#include "base/log_device.h"
#include "base/log_message.h"
#include "platform/clock.h"

namespace pagora {
namespace {

namespace fs = std::filesystem;

// Counts how many Write calls are in progress at once.
class OverlapDetector final : public LogDevice {
 public:
  OverlapDetector() { Register(this); }
  ~OverlapDetector() override { Unregister(this); }
  void Write(const LogMessage&) override {
    if (inside_.fetch_add(1) != 0) overlaps_.fetch_add(1);
    writes_.fetch_add(1);
    std::this_thread::yield();  // widen the window an unserialised caller would hit
    inside_.fetch_sub(1);
  }
  int overlaps() const { return overlaps_.load(); }
  int writes() const { return writes_.load(); }

 private:
  std::atomic<int> inside_{0};
  std::atomic<int> overlaps_{0};
  std::atomic<int> writes_{0};
};

class LogEmissionMtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetUtc(CivilTime{2001, 3, 5, 14, 7, 9});
    dir_ = fs::temp_directory_path() /
           ("pagora_log_mt_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = dir_ / "log.txt";
    LogDevice::SetMessageFile(std::string(PAGORA_BINARY_DIR) + "/app/LOGMSG.DAT");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Both threads emit `count` messages "Page <n> inserted by <thread>" once released.
  static void EmitFromTwoThreads(int count) {
    std::latch start(2);
    auto emitter = [&](const char* who) {
      start.arrive_and_wait();
      for (int i = 0; i < count; ++i) {
        LogMessage(msg::kPageInserted, EventType::kSuccess, msg::kCategoryPageChanges)
            .AddArgument(who)
            .AddArgument(i);
      }
    };
    std::thread generator(emitter, "generator");
    emitter("main");
    generator.join();
  }

  std::vector<std::string> Lines() const {
    std::ifstream in(log_, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  ManualClock clock_;
  ScopedClock scoped_{clock_};
  fs::path dir_;
  fs::path log_;
};

const std::regex kLine(
    "05/03-2001 14:07:09 Success \\(Page changes\\): Page ([0-9]+) inserted by (main|generator)");

TEST_F(LogEmissionMtTest, EveryLineArrivesWholeAndInOrder) {
  constexpr int kCount = 2000;
  OverlapDetector detector;
  ConsoleFileLogDevice file(false, true, log_.string(), dir_.string(), 100000000, 50000000);
  LogDevice::Register(&file);
  EmitFromTwoThreads(kCount);

  EXPECT_EQ(detector.overlaps(), 0) << "two threads were inside the outputs at once";
  EXPECT_EQ(detector.writes(), 2 * kCount);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * kCount));
  int next[2] = {0, 0};
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << "torn line: " << line;
    const int who = m[2] == "main" ? 0 : 1;
    EXPECT_EQ(std::stoi(m[1]), next[who]++) << "lines of one thread keep their order";
  }
}

// With a small size limit the file is cut again and again while both threads write;
// the cut falls at a byte position, so only the first line may be a fragment.
TEST_F(LogEmissionMtTest, CutsWhileBothThreadsWriteLoseNoWholeLine) {
  constexpr int kCount = 1000;
  ConsoleFileLogDevice file(false, true, log_.string(), dir_.string(), 4000, 1500);
  LogDevice::Register(&file);
  EmitFromTwoThreads(kCount);

  const auto lines = Lines();
  ASSERT_GT(lines.size(), 10u);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], kLine)) << "line " << i << ": " << lines[i];
  }
  EXPECT_NE(lines.back().find(std::to_string(kCount - 1)), std::string::npos);
  EXPECT_LE(fs::file_size(log_), 4000u + 80u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
      << "no temporary file is left";
}

// Outputs come and go on one thread while the other emits.
TEST_F(LogEmissionMtTest, RegistrationWhileTheOtherThreadEmits) {
  std::atomic<bool> stop{false};
  std::atomic<int> emitted{0};
  std::thread generator([&] {
    while (!stop.load()) {
      LogMessage(msg::kBufferUnderflow, EventType::kError, msg::kCategoryInserterCard);
      emitted.fetch_add(1);
    }
  });
  int total_writes = 0;
  for (int i = 0; i < 50; ++i) {
    OverlapDetector detector;
    ConsoleFileLogDevice file(false, true, log_.string(), dir_.string(), 100000000, 50000000);
    LogDevice::Register(&file);
    const int before = emitted.load();
    while (emitted.load() < before + 2) std::this_thread::yield();
    total_writes += detector.writes();
    EXPECT_EQ(detector.overlaps(), 0);
  }
  stop.store(true);
  generator.join();
  EXPECT_GT(total_writes, 0);
  EXPECT_EQ(LogDevice::RegisteredCount(), 0u);
  for (const std::string& line : Lines()) {
    EXPECT_EQ(line, "05/03-2001 14:07:09 Error   (Inserter card): Generator buffer underflow");
  }
}

}  // namespace
}  // namespace pagora
