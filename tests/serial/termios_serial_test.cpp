#include "serial/termios_serial.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/loop_wait.h"
#include "platform/wake_event.h"
#include "serial/marked_input_decoder.h"
#include "serial/serial_error.h"

namespace pagora {
namespace {

TEST(SerialErrorText, FixedTexts) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {0, "No error"},
      {1, "Parity, framing, line break or buffer overrun error"},
      {12, "Port is already open"},
      {14, "Unsupported baudrate setting"},
      {32, "Buffer was full"},
      {37, "No answer"},
      {99, "Unknown error reported from lower layer"},
      {33, ""},
      {38, ""},
      {1000, ""},
      {-1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SerialErrorText(c.code), c.text) << c.code;
}

TEST(TermiosSerial, PortNumbersMapToDevices) {
  const struct {
    int port;
    const char* path;
  } cases[] = {{1, "/dev/ttyS0"},  {2, "/dev/ttyS1"},   {32, "/dev/ttyS31"}, {0, "/dev/ttyS0"},
               {33, "/dev/ttyS0"}, {255, "/dev/ttyS0"}, {-4, "/dev/ttyS0"}};
  for (const auto& c : cases) EXPECT_EQ(TermiosSerial::DevicePathForPort(c.port), c.path) << c.port;
}

TEST(TermiosSerial, OpenFailures) {
  TermiosSerial port;
  EXPECT_EQ(port.OpenDevice("/nonexistent/tty", 4096, 2048), kSerialOpenFailed);
  EXPECT_EQ(port.OpenDevice("/dev/null", 4096, 2048), kSerialUnsupportedPort);  // no terminal
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.ReadChar(), -1);
  EXPECT_FALSE(port.WriteChar('x'));
  EXPECT_EQ(port.LineError(), kSerialNoError);
  EXPECT_EQ(port.Close(), kSerialNoError);
}

TEST(MarkedInputDecoder, MarksAndData) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> data;
    bool line_error;
  } cases[] = {
      {"plain", {0x41, 0x00, 0x42}, {0x41, 0x00, 0x42}, false},
      {"doubled FF", {0xFF, 0xFF, 0x41}, {0xFF, 0x41}, false},
      {"break", {0x41, 0xFF, 0x00, 0x00, 0x42}, {0x41, 0x42}, true},
      {"parity error on a byte", {0xFF, 0x00, 0x37, 0x42}, {0x42}, true},
      {"mark split at the end", {0x41, 0xFF, 0x00}, {0x41}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MarkedInputDecoder d;
    std::vector<std::uint8_t> data;
    for (const std::uint8_t b : c.in) {
      if (const int v = d.Feed(b); v >= 0) data.push_back(static_cast<std::uint8_t>(v));
    }
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(d.TakeLineError(), c.line_error);
    EXPECT_FALSE(d.TakeLineError());  // reported once
  }
}

// A pseudo-terminal pair: the port opens the terminal side by its name, the test plays
// the far end on the master side.
class PtySerial : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256] = {};
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    slave_name_ = name;
    ASSERT_EQ(port_.OpenDevice(slave_name_, 4096, 2048), kSerialNoError);
  }
  void TearDown() override {
    port_.Close();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  void MasterWrite(const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Bytes waiting on the terminal side, not yet read by the port.
  int SlaveQueued() {
    int n = 0;
    ioctl(slave_, FIONREAD, &n);
    return n;
  }
  // Waits (on real events, generously) until the port has `count` bytes.
  bool WaitRx(int count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (port_.RxCount() < count) {
      if (std::chrono::steady_clock::now() > limit) return false;
      pollfd p{slave_, POLLIN, 0};
      poll(&p, 1, 10);
    }
    return true;
  }
  // Reads from the master until `until` arrives; returns everything read.
  std::string MasterReadUntil(char until) {
    std::string got;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < limit) {
      port_.LineError();  // the main loop's pass moves the transmit queue
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      }
    }
    return got;
  }

  // Reads `count` bytes from the master (or what came within the limit).
  std::string MasterReadCount(std::size_t count) {
    std::string got;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < count && std::chrono::steady_clock::now() < limit) {
      port_.LineError();
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      }
    }
    return got;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slave_name_;
  TermiosSerial port_;
};

TEST_F(PtySerial, ReadsWithoutWaiting) {
  EXPECT_EQ(port_.ReadChar(), -1);
  EXPECT_EQ(port_.RxCount(), 0);
  MasterWrite({'A', 0x0D, 0x0A, 0xFF, 0x00, 'Z'});  // raw: no CR/LF translation, FF kept
  ASSERT_TRUE(WaitRx(6));
  EXPECT_EQ(port_.ReadChar(), 'A');
  std::uint8_t block[4];
  ASSERT_EQ(port_.ReadBlock(block), 3);  // size - 1 bytes and a NUL
  EXPECT_EQ(block[0], 0x0D);
  EXPECT_EQ(block[1], 0x0A);
  EXPECT_EQ(block[2], 0xFF);
  EXPECT_EQ(block[3], 0);
  ASSERT_EQ(port_.ReadBlock(block), 2);
  EXPECT_EQ(block[0], 0x00);
  EXPECT_EQ(block[1], 'Z');
  EXPECT_EQ(port_.ReadBlock(std::span<std::uint8_t>{}), 0);
  EXPECT_EQ(port_.ReadChar(), -1);
  EXPECT_EQ(port_.LineError(), kSerialNoError);
}

// The open port is one of the main loop's descriptors: the terminal's bytes end its
// wait. A line whose far end has gone is forgotten, so that it does not end every wait.
TEST_F(PtySerial, TheMainLoopWaitsOnThePortUntilItsFarEndGoes) {
  using Result = MainLoopWait::Result;
  const std::size_t watched = MainLoopWait::Watched();
  ASSERT_GE(watched, 1u);
  MainLoopWakeEvent().Clear();
  EXPECT_EQ(MainLoopWait::Wait(0), Result::kTimedOut);
  MasterWrite({'A'});
  EXPECT_EQ(MainLoopWait::Wait(20000), Result::kReady);
  ASSERT_TRUE(WaitRx(1));
  EXPECT_EQ(port_.ReadChar(), 'A');
  EXPECT_EQ(MainLoopWait::Wait(0), Result::kTimedOut);

  close(master_);
  master_ = -1;
  EXPECT_EQ(MainLoopWait::Wait(20000), Result::kReady);  // the hang-up
  EXPECT_EQ(port_.LineError(), kSerialReadError);
  EXPECT_EQ(MainLoopWait::Watched(), watched - 1);
  EXPECT_EQ(MainLoopWait::Wait(0), Result::kTimedOut);
  port_.Close();
  EXPECT_EQ(MainLoopWait::Watched(), watched - 1);
}

TEST_F(PtySerial, WritesAndQueuesBehindAFullDevice) {
  ASSERT_EQ(port_.WriteBlock(std::vector<std::uint8_t>{'h', 'i', '\n'}), kSerialNoError);
  ASSERT_TRUE(port_.WriteChar('.'));
  EXPECT_EQ(MasterReadUntil('.'), "hi\n.");
  EXPECT_TRUE(port_.TxEmpty());
  EXPECT_EQ(port_.TxFree(), 2048);

  // Nobody reads the master: the terminal fills, then the port's own 2048 bytes.
  std::size_t written = 0;
  while (port_.WriteChar('a')) ++written;
  EXPECT_GE(written, 2048u);
  EXPECT_GE(port_.TxCount(), 2048);
  EXPECT_EQ(port_.TxFree(), 0);
  EXPECT_FALSE(port_.TxEmpty());
  EXPECT_EQ(port_.WriteBlock(std::vector<std::uint8_t>{'b'}), kSerialBufferFull);
  EXPECT_EQ(port_.LineError(), kSerialBufferFull);  // reported once
  EXPECT_EQ(port_.LineError(), kSerialNoError);

  // Draining the far end lets the queue go out, in order.
  const std::string got = MasterReadCount(written);
  EXPECT_EQ(got.size(), written);
  EXPECT_EQ(got.find_first_not_of('a'), std::string::npos);
  EXPECT_TRUE(port_.TxEmpty());
}

// A block that does not fit is refused whole: sending it again later must not put
// its first part on the line twice.
TEST_F(PtySerial, BlockThatDoesNotFitIsNotQueuedAtAll) {
  // More than the port's buffer and the terminal together hold.
  const std::vector<std::uint8_t> big(256 * 1024, 'B');
  EXPECT_EQ(port_.WriteBlock(big), kSerialBufferFull);
  EXPECT_EQ(port_.TxCount(), 0);  // nothing of it is queued or in the terminal
  EXPECT_TRUE(port_.TxEmpty());
  EXPECT_EQ(port_.LineError(), kSerialBufferFull);

  // A block that fits the free room exactly is taken whole.
  const std::vector<std::uint8_t> fits(2048, 'f');
  ASSERT_EQ(port_.WriteBlock(fits), kSerialNoError);
  ASSERT_TRUE(port_.WriteChar('.'));
  const std::string got = MasterReadUntil('.');
  EXPECT_EQ(got, std::string(2048, 'f') + ".");
}

TEST_F(PtySerial, PurgesBothDirections) {
  // Receive: bytes already in the port's buffer and bytes still in the terminal.
  MasterWrite({'1', '2'});
  ASSERT_TRUE(WaitRx(2));
  MasterWrite({'3', '4'});
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (SlaveQueued() < 2 && std::chrono::steady_clock::now() < limit) {
    pollfd p{slave_, POLLIN, 0};
    poll(&p, 1, 10);
  }
  ASSERT_EQ(SlaveQueued(), 2);
  port_.ClearRx();
  EXPECT_EQ(SlaveQueued(), 0);
  EXPECT_EQ(port_.RxCount(), 0);
  MasterWrite({'5'});
  ASSERT_TRUE(WaitRx(1));
  EXPECT_EQ(port_.ReadChar(), '5');

  // Transmit: fill the terminal and the queue, purge, then send a marker.
  std::size_t written = 0;
  while (port_.WriteChar('a')) ++written;
  port_.ClearTx();
  EXPECT_EQ(port_.TxFree(), 2048 - port_.TxCount());
  ASSERT_TRUE(port_.WriteChar('Z'));
  const std::string got = MasterReadUntil('Z');
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), 'Z');
  // At least the port's own queue was discarded.
  EXPECT_LE(got.size() - 1, written - 2048);
}

TEST_F(PtySerial, LineErrorFromMarksInTheInputStream) {
  // A pseudo-terminal cannot produce a real break or parity error. With PARMRK the line
  // discipline doubles every FF coming from the master, so the mark bytes are injected
  // with marking switched off on the terminal side: the port then reads exactly what
  // the line discipline delivers for a break on a real line.
  MasterWrite({'A', 0xFF, 'B'});
  ASSERT_TRUE(WaitRx(3));
  EXPECT_EQ(port_.LineError(), kSerialNoError);  // a doubled FF is data
  EXPECT_EQ(port_.ReadChar(), 'A');
  EXPECT_EQ(port_.ReadChar(), 0xFF);
  EXPECT_EQ(port_.ReadChar(), 'B');

  termios t{};
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  t.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
  MasterWrite({'C', 0xFF, 0x00, 0x00, 'D', 0xFF, 0x00, 'x', 'E'});
  ASSERT_TRUE(WaitRx(3));
  EXPECT_EQ(port_.LineError(), kSerialLineError);
  EXPECT_EQ(port_.LineError(), kSerialNoError);  // reported once
  std::string data;
  for (int c = port_.ReadChar(); c >= 0; c = port_.ReadChar()) data.push_back(static_cast<char>(c));
  EXPECT_EQ(data, "CDE");  // the break and the faulty byte are not data
}

TEST_F(PtySerial, SecondOpenIsRefused) {
  EXPECT_EQ(port_.OpenDevice(slave_name_, 16, 16), kSerialAlreadyOpen);
  TermiosSerial other;
  EXPECT_EQ(other.OpenDevice(slave_name_, 16, 16), kSerialOpenFailed);  // exclusive
  port_.Close();
  EXPECT_EQ(other.OpenDevice(slave_name_, 16, 16), kSerialNoError);
}

TEST_F(PtySerial, SetFormat) {
  std::int32_t baud = 0;
  char parity = 0;
  int data = 0, stop = 0;
  port_.GetFormat(baud, parity, data, stop);
  EXPECT_EQ(baud, 19200);
  EXPECT_EQ(parity, 'N');
  EXPECT_EQ(data, 8);
  EXPECT_EQ(stop, 1);

  const struct {
    std::int32_t baud;
    char parity;
    int data, stop;
    int result;
  } cases[] = {
      {9600, 'N', 8, 1, kSerialNoError},
      {115200, 'e', 7, 2, kSerialNoError},
      {300, 'O', 8, 1, kSerialNoError},
      {12345, 'N', 8, 1, kSerialUnsupportedBaudrate},
      {0, 'N', 8, 1, kSerialUnsupportedBaudrate},
      {9600, 'X', 8, 1, kSerialUnsupportedParity},
      {9600, 'N', 8, 3, kSerialUnsupportedStopbits},
      {9600, 'N', 9, 1, kSerialUnsupportedWordlength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    EXPECT_EQ(port_.SetFormat(c.baud, c.parity, c.data, c.stop), c.result);
  }
  // The last accepted format stays.
  port_.GetFormat(baud, parity, data, stop);
  EXPECT_EQ(baud, 300);
  EXPECT_EQ(parity, 'O');
  termios t{};
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B300));
  EXPECT_EQ(SerialErrorText(kSerialUnsupportedBaudrate), "Unsupported baudrate setting");
}


TEST(TermiosSerialDevice, AFarEndThatClosesIsALostDeviceThatReopenFindsAgain) {
  // The port is opened by a name that can point at another pty later, as a stable
  // adapter name does.
  const std::string dir = ::testing::TempDir() + "termios_reopen_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string link = dir + "/adapter";
  int master = -1;
  int slave = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  std::filesystem::create_symlink(name, link);
  TermiosSerial port;
  ASSERT_EQ(port.OpenDevice(link, 4096, 2048), kSerialNoError);
  ASSERT_EQ(port.SetFormat(9600, 'N', 8, 1), kSerialNoError);
  EXPECT_EQ(port.TakeLineEvent(), Serial::LineEvent::kNone);

  close(master);
  close(slave);
  EXPECT_EQ(port.LineError(), kSerialReadError);
  EXPECT_EQ(port.TakeLineEvent(), Serial::LineEvent::kDeviceLost);
  EXPECT_EQ(port.TakeLineEvent(), Serial::LineEvent::kNone);  // told once
  std::filesystem::remove(link);
  EXPECT_NE(port.Reopen(), kSerialNoError);
  EXPECT_FALSE(port.IsOpen());

  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  std::filesystem::create_symlink(name, link);
  ASSERT_EQ(port.Reopen(), kSerialNoError);
  EXPECT_EQ(port.TakeLineEvent(), Serial::LineEvent::kNone);
  std::int32_t baud = 0;
  char parity = 0;
  int data_bits = 0;
  int stop_bits = 0;
  port.GetFormat(baud, parity, data_bits, stop_bits);
  EXPECT_EQ(baud, 9600);
  // Bytes flow again.
  const std::uint8_t byte = 0x5A;
  ASSERT_EQ(write(master, &byte, 1), 1);
  for (int i = 0; i < 1000 && port.RxCount() == 0; ++i) {
    pollfd p{slave, POLLIN, 0};
    poll(&p, 1, 10);
  }
  EXPECT_EQ(port.ReadChar(), 0x5A);
  port.Close();
  close(master);
  close(slave);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pagora
