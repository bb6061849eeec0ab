// Bounded byte sources the BER decoder reads from. Every byte the decoder consumes goes
// through a source, which knows how many bytes are left and never reads past its end.
// A message connection provides its own source over its received-frame buffer; the span
// source here covers bytes in memory. A source belongs to the thread that decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace pagora {

class BER_ByteSource {
 public:
  virtual ~BER_ByteSource() = default;

  // Reads one byte; false at the end of the source.
  virtual bool ReadByte(std::uint8_t& byte) = 0;
  // Bytes still to be read.
  virtual std::size_t Remaining() const = 0;
  // Bytes consumed so far.
  virtual std::size_t Consumed() const = 0;

  // Fills `out` completely; false, with nothing consumed, when fewer bytes are left.
  virtual bool ReadBytes(std::span<std::uint8_t> out) {
    if (out.size() > Remaining()) return false;
    for (std::uint8_t& b : out) {
      if (!ReadByte(b)) return false;
    }
    return true;
  }
  // Consumes `count` bytes; false, with nothing consumed, when fewer are left.
  virtual bool SkipBytes(std::size_t count) {
    if (count > Remaining()) return false;
    std::uint8_t b = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!ReadByte(b)) return false;
    }
    return true;
  }
  // When the next `count` bytes lie contiguous in memory, consumes them and returns a
  // pointer to them (valid until the source changes); otherwise nullptr and nothing
  // consumed. Lets the decoder hand strings on without copying them.
  virtual const std::uint8_t* TakeContiguous(std::size_t /*count*/) { return nullptr; }
};

// Reads from bytes in memory that outlive the source.
class BER_SpanSource final : public BER_ByteSource {
 public:
  explicit BER_SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // The bytes must outlive the source: no temporaries.
  explicit BER_SpanSource(std::vector<std::uint8_t>&&) = delete;

  bool ReadByte(std::uint8_t& byte) override {
    if (pos_ >= bytes_.size()) return false;
    byte = bytes_[pos_++];
    return true;
  }
  std::size_t Remaining() const override { return bytes_.size() - pos_; }
  std::size_t Consumed() const override { return pos_; }
  bool ReadBytes(std::span<std::uint8_t> out) override {
    if (out.size() > Remaining()) return false;
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + pos_, out.size());
    pos_ += out.size();
    return true;
  }
  bool SkipBytes(std::size_t count) override {
    if (count > Remaining()) return false;
    pos_ += count;
    return true;
  }
  const std::uint8_t* TakeContiguous(std::size_t count) override {
    if (count > Remaining()) return nullptr;
    const std::uint8_t* p = bytes_.data() + pos_;
    pos_ += count;
    return p;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace pagora
