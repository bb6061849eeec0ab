// Lends a device the test keeps (a virtual card it inspects) to a card object, which
// owns the device it is given.
#pragma once

#include <cstdint>
#include <span>

#include "platform/device_control.h"

namespace pagora::test_support {

class BorrowedDevice final : public DeviceControl {
 public:
  explicit BorrowedDevice(DeviceControl& device) : device_(device) {}
  bool Control(std::uint32_t code, std::span<const std::uint8_t> input,
               std::span<std::uint8_t> output, std::uint32_t& bytes_returned) override {
    return device_.Control(code, input, output, bytes_returned);
  }

 private:
  DeviceControl& device_;
};

}  // namespace pagora::test_support
