// Byte sinks the BER encoder writes into, one byte (or one run of bytes) at a time.
// A message connection provides its own sink that SLIP-escapes every byte; the ones here
// collect into memory or write to a stream. A sink belongs to the thread that encodes.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

namespace pagora {

class BER_ByteSink {
 public:
  virtual ~BER_ByteSink() = default;
  virtual void Put(std::uint8_t byte) = 0;
  // A run of bytes, e.g. the content of an OCTET STRING. The default writes them singly.
  virtual void Put(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) Put(b);
  }
};

// Appends to a byte vector the caller owns.
class BER_VectorSink final : public BER_ByteSink {
 public:
  explicit BER_VectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
  void Put(std::uint8_t byte) override { out_.push_back(byte); }
  void Put(std::span<const std::uint8_t> bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }

 private:
  std::vector<std::uint8_t>& out_;
};

// Writes to an output stream; the caller checks the stream's state afterwards.
class BER_OStreamSink final : public BER_ByteSink {
 public:
  explicit BER_OStreamSink(std::ostream& out) : out_(out) {}
  void Put(std::uint8_t byte) override { out_.put(static_cast<char>(byte)); }
  void Put(std::span<const std::uint8_t> bytes) override {
    out_.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::ostream& out_;
};

}  // namespace pagora
