// The card's I2C bus as the encoder driver sees it, and the base of the chips on it.
// Used from the thread that owns the card object.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pagora {

class I2CInterface {
 public:
  virtual ~I2CInterface() = default;
  // Both answer a card error number (0 on success).
  virtual int I2CRead(std::uint8_t chip_address, std::uint8_t* buffer, std::size_t length) = 0;
  virtual int I2CWrite(std::uint8_t chip_address, const std::uint8_t* bytes,
                       std::size_t length) = 0;
};

class I2CChip {
 public:
  I2CChip(I2CInterface& bus, std::uint8_t address) : bus_(bus), address_(address) {}
  virtual ~I2CChip() = default;
  I2CChip(const I2CChip&) = delete;
  I2CChip& operator=(const I2CChip&) = delete;

 protected:
  int Read(std::uint8_t* buffer, std::size_t length) {
    return bus_.I2CRead(address_, buffer, length);
  }
  int Write(const std::uint8_t* bytes, std::size_t length) {
    return bus_.I2CWrite(address_, bytes, length);
  }

 private:
  I2CInterface& bus_;
  std::uint8_t address_;
};

}  // namespace pagora
