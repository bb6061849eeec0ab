#include "platform/byte_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "scratch_directory.h"

namespace pagora {
namespace {

// A pipe standing in for the standard output of the program, with a reader that reads
// only when told to.
class PipeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    read_end_ = fds[0];
    write_end_ = fds[1];
    ASSERT_EQ(fcntl(read_end_, F_SETFL, O_NONBLOCK), 0);
  }
  void TearDown() override {
    if (read_end_ >= 0) close(read_end_);
    close(write_end_);
  }

  std::vector<std::uint8_t> Drain() {
    std::vector<std::uint8_t> all;
    std::uint8_t chunk[65536];
    for (ssize_t n; (n = read(read_end_, chunk, sizeof chunk)) > 0;) {
      all.insert(all.end(), chunk, chunk + n);
    }
    return all;
  }
  void CloseReader() {
    close(read_end_);
    read_end_ = -1;
  }

  int read_end_ = -1;
  int write_end_ = -1;
};

// Writes of `size` bytes, each filled with its own number.
struct Records {
  std::size_t size;
  std::uint8_t next = 0;
  std::vector<std::uint8_t> Next() { return std::vector<std::uint8_t>(size, next++); }
};

// The stream holds whole records in order, some perhaps dropped between them.
void ExpectWholeRecords(const std::vector<std::uint8_t>& stream, std::size_t size) {
  ASSERT_EQ(stream.size() % size, 0u);
  int last = -1;
  for (std::size_t at = 0; at < stream.size(); at += size) {
    for (std::size_t i = 1; i < size; ++i) ASSERT_EQ(stream[at + i], stream[at]) << at + i;
    EXPECT_GT(static_cast<int>(stream[at]), last);
    last = stream[at];
  }
}

// A reader that stops reading must not hold up the card: writes return at once and are
// dropped whole while the pipe is full, and the stream goes on with whole writes when
// the reader reads again. 1504 bytes is a field of the transport stream; 5000 bytes
// exceeds what a pipe takes in one piece, so writes are also taken in part.
TEST_F(PipeFixture, StreamSinkDropsWholeWritesWhileThePipeIsFull) {
  for (const std::size_t size : {std::size_t{1504}, std::size_t{5000}}) {
    std::string error;
    auto sink = OpenStreamSink(write_end_, error);
    ASSERT_NE(sink, nullptr) << error;
    Records records{size};
    alarm(10);  // a write that blocks ends the test instead of hanging it
    for (int i = 0; i < 60; ++i) sink->Write(records.Next());  // 60 writes exceed a 64 KiB pipe
    alarm(0);
    EXPECT_GT(sink->dropped_bytes(), 0u);
    std::vector<std::uint8_t> stream = Drain();
    for (int i = 0; i < 5; ++i) sink->Write(records.Next());
    const std::vector<std::uint8_t> more = Drain();
    stream.insert(stream.end(), more.begin(), more.end());
    ExpectWholeRecords(stream, size);
    EXPECT_EQ(stream.back(), records.next - 1);  // the last write after draining got through
    EXPECT_EQ(stream.size() + sink->dropped_bytes(), std::size_t{records.next} * size);
    EXPECT_FALSE(sink->ended());
  }
  // The non-blocking mode belongs to the sink's own open file: whoever shares the
  // descriptor (the shell, standard error) still writes blocking.
  EXPECT_EQ(fcntl(write_end_, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(PipeFixture, StreamSinkEndsOnceWhenItsReaderCloses) {
  std::string error;
  auto sink = OpenStreamSink(write_end_, error);
  ASSERT_NE(sink, nullptr) << error;
  std::vector<std::string> notices;
  sink->SetEndNotice([&notices](const std::string& why) { notices.push_back(why); });
  const std::vector<std::uint8_t> field(42, 0x55);
  sink->Write(field);
  EXPECT_EQ(Drain().size(), 42u);
  CloseReader();
  for (int i = 0; i < 3; ++i) sink->Write(field);  // EPIPE, not a SIGPIPE that ends the test
  EXPECT_TRUE(sink->ended());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("closed by its reader"), std::string::npos) << notices[0];
  EXPECT_EQ(sink->dropped_bytes(), 3 * 42u);
}

TEST_F(PipeFixture, StreamSinkRefusesADescriptorNotOpenForWriting) {
  std::string error;
  EXPECT_EQ(OpenStreamSink(read_end_, error), nullptr);
  EXPECT_NE(error.find("not open for writing"), std::string::npos) << error;
  EXPECT_EQ(OpenStreamSink(-1, error), nullptr);
}

TEST_F(PipeFixture, StreamSinkWithoutAReaderEndsAtTheFirstWrite) {
  CloseReader();
  std::string error;
  auto sink = OpenStreamSink(write_end_, error);
  ASSERT_NE(sink, nullptr) << error;
  int notices = 0;
  sink->SetEndNotice([&notices](const std::string&) { ++notices; });
  sink->Write(std::vector<std::uint8_t>(42, 1));
  EXPECT_TRUE(sink->ended());
  EXPECT_EQ(notices, 1);
}

// "-" is standard output, written like the pipe above. Nothing is checked while
// standard output is redirected, so that a failure report is not written into the pipe.
TEST_F(PipeFixture, DashIsStandardOutputWrittenWithoutBlocking) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(write_end_, STDOUT_FILENO), 0);
  std::string error;
  auto sink = OpenByteSink("-", error);
  const bool opened = sink != nullptr;
  if (opened) {
    alarm(10);  // a write that blocks ends the test instead of hanging it
    for (int i = 0; i < 100; ++i) sink->Write(std::vector<std::uint8_t>(1504, 1));
    alarm(0);
  }
  const std::uint64_t dropped = opened ? sink->dropped_bytes() : 0;
  sink.reset();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  ASSERT_TRUE(opened) << error;
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(Drain().size() % 1504, 0u);
}

TEST(ByteSinkTest, TargetsThatCannotBeUsedAreExplained) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  struct Case {
    std::string target;
    std::string error;  // empty: opens
  };
  const Case cases[] = {
      {"udp://127.0.0.1:5004", ""},
      {"udp://localhost:5004", ""},
      {"udp://127.0.0.1", "UDP target needs HOST:PORT"},
      {"udp://127.0.0.1:", "not an IPv4 address and port"},
      {"udp://127.0.0.1:70000", "not an IPv4 address and port"},
      {"udp://tv.example:5004", "not an IPv4 address and port"},
      {dir / "air.t42", ""},
      {dir / "missing/air.t42", "cannot open"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto sink = OpenByteSink(c.target, error);
    EXPECT_EQ(sink != nullptr, c.error.empty()) << c.target;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.target << ": " << error;
  }
}

// A named pipe without a reader drops what is written; a reader that comes later gets
// whole writes, and one that leaves lets the next reader in.
TEST(ByteSinkTest, NamedPipeWaitsForNoReader) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  const std::string fifo = dir / "air.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string error;
  auto sink = OpenByteSink(fifo, error);
  ASSERT_NE(sink, nullptr) << error;
  const std::vector<std::uint8_t> field(42, 7);
  sink->Write(field);
  EXPECT_EQ(sink->dropped_bytes(), 42u);
  for (int reader_number = 0; reader_number < 2; ++reader_number) {
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    sink->Write(field);
    std::uint8_t buffer[100];
    EXPECT_EQ(read(reader, buffer, sizeof buffer), 42);
    close(reader);
    sink->Write(field);  // the reader left: dropped, and the pipe is opened again next time
  }
  EXPECT_FALSE(sink->ended());
}

// Waiting for the reader, a slow reader gets every write whole and in order: the reader
// paces the writer and nothing is dropped.
TEST_F(PipeFixture, StreamSinkWaitingForItsReaderLosesNothing) {
  std::string error;
  auto sink = OpenStreamSink(write_end_, error, SinkWrites::kWaitForReader);
  ASSERT_NE(sink, nullptr) << error;
  EXPECT_TRUE(sink->paces());
  Records records{5000};
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i) sink->Write(records.Next());  // 300 kB through a 64 KiB pipe
  });
  std::vector<std::uint8_t> stream;
  std::uint8_t chunk[700];  // a reader slower than the writer
  while (stream.size() < 60u * 5000) {
    pollfd fd{read_end_, POLLIN, 0};
    ASSERT_EQ(poll(&fd, 1, 10000), 1);
    const ssize_t n = read(read_end_, chunk, sizeof chunk);
    ASSERT_GT(n, 0);
    stream.insert(stream.end(), chunk, chunk + n);
  }
  writer.join();
  EXPECT_EQ(sink->dropped_bytes(), 0u);
  ExpectWholeRecords(stream, 5000);
  EXPECT_EQ(stream.back(), 59);
}

// A write waiting for a reader that does not read gives up when interrupted; the rest
// of it goes out before the next write once the interruption is over, so the reader
// still gets whole writes.
TEST_F(PipeFixture, AnInterruptedWaitLeavesTheStreamWhole) {
  std::string error;
  auto sink = OpenStreamSink(write_end_, error, SinkWrites::kWaitForReader);
  ASSERT_NE(sink, nullptr) << error;
  Records records{5000};
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i) {
      sink->Write(records.Next());
      ++written;
    }
  });
  // The pipe full (it takes no more): the writer, with far more to write, waits inside
  // a write.
  for (pollfd room{write_end_, POLLOUT, 0}; poll(&room, 1, 0) != 0;) std::this_thread::yield();
  EXPECT_LT(written.load(), 60);
  alarm(10);  // an interruption that does not work ends the test instead of hanging it
  sink->Interrupt(true);
  writer.join();
  alarm(0);
  EXPECT_GT(sink->dropped_bytes(), 0u);  // what came after the interrupted write
  std::vector<std::uint8_t> stream = Drain();
  sink->Interrupt(false);
  sink->Write(std::vector<std::uint8_t>(5000, 200));
  const std::vector<std::uint8_t> more = Drain();
  stream.insert(stream.end(), more.begin(), more.end());
  ExpectWholeRecords(stream, 5000);
  EXPECT_EQ(stream.back(), 200);
}

// Waiting for the reader, a named pipe's write waits for a reader to come, and after
// one left for the next one, which gets whole writes.
TEST(ByteSinkTest, NamedPipeWaitingForItsReaderWaitsForTheNextOne) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  const std::string fifo = dir / "air.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string error;
  auto sink = OpenByteSink(fifo, error, SinkWrites::kWaitForReader);
  ASSERT_NE(sink, nullptr) << error;
  EXPECT_TRUE(sink->paces());
  Records records{1504};
  std::uint8_t buffer[2000];
  for (int reader_number = 0; reader_number < 2; ++reader_number) {
    alarm(10);
    std::thread writer([&] { sink->Write(records.Next()); });  // waits for a reader
    const int reader = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    writer.join();
    alarm(0);
    EXPECT_EQ(read(reader, buffer, sizeof buffer), 1504);
    EXPECT_EQ(buffer[0], records.next - 1);
    close(reader);
    sink->Write(records.Next());  // the reader left: dropped, the pipe opened again next time
  }
  EXPECT_EQ(sink->dropped_bytes(), 2u * 1504);
  EXPECT_FALSE(sink->ended());
}

}  // namespace
}  // namespace pagora
