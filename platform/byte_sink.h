// Destinations for a stream of bytes that the virtual inserter card writes what goes
// on air to: a regular file, a named pipe, standard output or a UDP address. By default
// a sink never blocks its writer: a pipe without a reader, or one that is full, drops
// whole writes and counts them, so that what a reader gets is always a sequence of
// whole writes. Opened to wait for its reader, a pipe or standard output instead takes
// every write whole at the reader's pace, so that the reader paces the writer.
// Written by one thread, the card's; Interrupt() may come from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace pagora {

class ByteSink {
 public:
  using EndNotice = std::function<void(const std::string& why)>;

  virtual ~ByteSink() = default;
  // Writes all bytes or drops them. A write that the system takes only in part is
  // completed before anything else is written, so the stream never holds a torn one.
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
  // Each write leaves as one datagram: a writer keeps its writes to the size its
  // receivers take.
  virtual bool datagrams() const { return false; }
  // Writes wait for the reader (SinkWrites::kWaitForReader on a pipe or standard
  // output): the writer goes at the reader's pace.
  virtual bool paces() const { return false; }
  // Any thread. On: a write waiting for the reader gives up at once and keeps the rest
  // of its bytes for the next write, and later writes drop theirs, until it is off
  // again. Lets the writing thread be stopped while its reader stalls.
  virtual void Interrupt(bool /*on*/) {}

  std::uint64_t dropped_bytes() const { return dropped_; }
  // The sink has ended for good (standard output closed by its reader) and drops
  // everything from now on.
  bool ended() const { return ended_; }
  // Called once, on the writing thread, when the sink ends.
  void SetEndNotice(EndNotice notice) { end_notice_ = std::move(notice); }

 protected:
  void End(const std::string& why) {
    if (ended_) return;
    ended_ = true;
    if (end_notice_) end_notice_(why);
  }

  std::uint64_t dropped_ = 0;

 private:
  bool ended_ = false;
  EndNotice end_notice_;
};

enum class SinkWrites {
  kNeverBlock,     // drop what the reader does not take at once
  kWaitForReader,  // pipes and standard output: wait until the reader takes it
};

// Opens a sink from its text form:
//   "-"                      standard output (see OpenStreamSink)
//   "udp://HOST:PORT"        UDP datagrams (HOST a dotted IPv4 address or "localhost")
//   anything else            a file path; an existing named pipe is written as a pipe
//                            and opened again when a new reader comes after one left
//                            (waiting for one when the writes wait for the reader)
// Returns nullptr and an explanation in error when the target cannot be used.
std::unique_ptr<ByteSink> OpenByteSink(const std::string& target, std::string& error,
                                       SinkWrites writes = SinkWrites::kNeverBlock);

// Writes an inherited descriptor (standard output): a regular file is written through;
// a pipe, terminal or socket gets an open file description of its own in non-blocking
// mode (so the mode does not reach whoever shares the descriptor), drops writes while
// full (or, waiting for the reader, waits until it has room), and ends for good when
// its reader closes it (EPIPE). Nullptr and error when fd is not open for writing, or
// is a named pipe without a reader.
std::unique_ptr<ByteSink> OpenStreamSink(int fd, std::string& error,
                                         SinkWrites writes = SinkWrites::kNeverBlock);

}  // namespace pagora
