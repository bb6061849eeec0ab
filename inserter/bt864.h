// The card's video encoder, programmed over I2C through a shadow copy of its 37
// registers (sub-addresses 0xA6, 0xA8, ... 0xEE): changes are made in the shadow and
// only the registers that differ from what was last written go to the chip.
#pragma once

#include <array>
#include <cstdint>

#include "inserter/driver_requests.h"
#include "inserter/i2c_interface.h"

namespace pagora {

class Bt864 final : public I2CChip {
 public:
  explicit Bt864(I2CInterface& bus) : I2CChip(bus, driver::kEncoderChipAddress) {}

  // Resets the chip, reads its identification byte and sets the start values.
  int Initialise();
  // Writes every shadow register that differs from the last written value; stops at
  // the first error.
  int WriteChangedRegisters();

  std::uint8_t reg(std::uint8_t sub_address) const { return shadow_[Index(sub_address)]; }
  void set_reg(std::uint8_t sub_address, std::uint8_t value) {
    shadow_[Index(sub_address)] = value;
  }
  void SetBits(std::uint8_t sub_address, std::uint8_t mask, bool on);
  unsigned version() const { return version_; }

 private:
  static std::size_t Index(std::uint8_t sub_address) {
    return static_cast<std::size_t>(sub_address - driver::kEncoderFirstRegister) / 2;
  }

  std::array<std::uint8_t, driver::kEncoderRegisters> shadow_{};
  std::array<std::uint8_t, driver::kEncoderRegisters> written_{};
  unsigned version_ = 0;  // bits 5-7 of the identification byte
  unsigned id_rest_ = 0;  // bits 0-4
};

}  // namespace pagora
