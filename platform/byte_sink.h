// Destinations for a stream of bytes that the virtual inserter card writes what goes
// on air to: a regular file, a named pipe, standard output or a UDP address. A sink
// never blocks its writer for long: a pipe without a reader, or one that is full,
// drops what does not fit and counts it. Used by one thread, the card's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pagora {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all bytes or drops them; never returns a partial write to the caller.
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
  std::uint64_t dropped_bytes() const { return dropped_; }

 protected:
  std::uint64_t dropped_ = 0;
};

// Opens a sink from its text form:
//   "-"                      standard output
//   "udp://HOST:PORT"        UDP datagrams (HOST a dotted IPv4 address or "localhost")
//   anything else            a file path; an existing named pipe is written as a pipe
// Returns nullptr and an explanation in error when the target cannot be used.
std::unique_ptr<ByteSink> OpenByteSink(const std::string& target, std::string& error);

}  // namespace pagora
