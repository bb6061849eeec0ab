// WriteFlags: the options a page or page-set write carries. The ROZ/Uzo write commands
// deliver them as a number, the ASTET "write" command builds them from option words.
// A value type; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace pagora {

class WriteFlags {
 public:
  static constexpr std::uint32_t kInclude = 1;             // into the carousel
  static constexpr std::uint32_t kInterrupt = 2;           // also into the interrupt queue
  static constexpr std::uint32_t kNoStore = 4;             // no effect on the write
  static constexpr std::uint32_t kDeleteSet = 8;           // not read by the elements
  static constexpr std::uint32_t kNotToCarrousel = 16;     // not into the carousel, even with 1
  static constexpr std::uint32_t kDontRenumber = 32;       // subcodes kept as delivered
  static constexpr std::uint32_t kRejectIfQueueFull = 64;  // no room: fail at once, no wait
  static constexpr std::uint32_t kRowAdaptive = 128;       // prepare for row-adaptive sending

  constexpr WriteFlags() = default;
  constexpr explicit WriteFlags(std::uint32_t bits) : bits_(bits) {}

  constexpr std::uint32_t Bits() const { return bits_; }
  constexpr bool Has(std::uint32_t flag) const { return (bits_ & flag) == flag; }
  constexpr WriteFlags& Add(std::uint32_t flags) {
    bits_ |= flags;
    return *this;
  }

  // Include without not-to-carousel.
  constexpr bool ToCarrousel() const { return Has(kInclude) && !Has(kNotToCarrousel); }
  constexpr bool ToInterruptQueue() const { return Has(kInterrupt); }
  constexpr bool Renumber() const { return !Has(kDontRenumber); }
  constexpr bool RejectIfQueueFull() const { return Has(kRejectIfQueueFull); }
  constexpr bool RowAdaptive() const { return Has(kRowAdaptive); }

  // The bit of an ASTET write option ("include", "inc", "interrupt", "int", ...),
  // compared without regard to case; 0 for a word that names no option.
  static std::uint32_t FromOptionWord(std::string_view word);

  constexpr bool operator==(const WriteFlags&) const = default;

 private:
  std::uint32_t bits_ = 0;
};

}  // namespace pagora
