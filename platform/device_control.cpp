#include "platform/device_control.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>

namespace pagora {
namespace {

class DeviceNode final : public DeviceControl {
 public:
  explicit DeviceNode(int fd) : fd_(fd) {}
  ~DeviceNode() override { close(fd_); }
  DeviceNode(const DeviceNode&) = delete;
  DeviceNode& operator=(const DeviceNode&) = delete;

  bool Control(std::uint32_t code, std::span<const std::uint8_t> input,
               std::span<std::uint8_t> output, std::uint32_t& bytes_returned) override {
    DeviceRequest request{};
    request.input = reinterpret_cast<std::uintptr_t>(input.data());
    request.input_size = static_cast<std::uint32_t>(input.size());
    request.output = reinterpret_cast<std::uintptr_t>(output.data());
    request.output_size = static_cast<std::uint32_t>(output.size());
    int rc;
    do {
      rc = ioctl(fd_, static_cast<unsigned long>(code), &request);
    } while (rc < 0 && errno == EINTR);
    bytes_returned = rc < 0 ? 0 : request.bytes_returned;
    return rc >= 0;
  }

 private:
  int fd_;
};

}  // namespace

DeviceOpenResult OpenDeviceNode(const std::string& path) {
  DeviceOpenResult result;
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    result.error = errno == ENOENT                       ? DeviceOpenError::kNotFound
                   : (errno == ENOTTY || errno == ENXIO) ? DeviceOpenError::kNotSupported
                                                         : DeviceOpenError::kOther;
    return result;
  }
  // The card is not shared: a second opener finds it in use.
  if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
    close(fd);
    result.error = DeviceOpenError::kOther;
    return result;
  }
  result.device = std::make_unique<DeviceNode>(fd);
  return result;
}

}  // namespace pagora
