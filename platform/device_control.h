// A device driven by numbered control requests, each with an input and an output
// buffer: the shape of the inserter card's driver interface. The virtual inserter card
// implements it in-process; OpenDeviceNode() drives a real device node with ioctl().
// A device object is used by one thread at a time, or by its own locking.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pagora {

class DeviceControl {
 public:
  virtual ~DeviceControl() = default;

  // Issues one request. Returns false when the request could not be issued at all;
  // otherwise bytes_returned says how much of output the device filled.
  virtual bool Control(std::uint32_t code, std::span<const std::uint8_t> input,
                       std::span<std::uint8_t> output, std::uint32_t& bytes_returned) = 0;
};

// Why a device could not be opened.
enum class DeviceOpenError { kNone, kNotFound, kNotSupported, kOther };

struct DeviceOpenResult {
  std::unique_ptr<DeviceControl> device;
  DeviceOpenError error = DeviceOpenError::kNone;
};

// Opens a character device (e.g. /dev/pagora0) exclusively. Each request is
// ioctl(fd, code, &DeviceRequest) with the layout below, so a kernel driver sees the
// same codes and buffers as the virtual card.
DeviceOpenResult OpenDeviceNode(const std::string& path);

// The argument of every ioctl() issued by OpenDeviceNode's device.
struct DeviceRequest {
  std::uint64_t input;  // address of the input buffer
  std::uint32_t input_size;
  std::uint32_t output_size;
  std::uint64_t output;          // address of the output buffer
  std::uint32_t bytes_returned;  // filled by the driver
  std::uint32_t reserved;
};

}  // namespace pagora
