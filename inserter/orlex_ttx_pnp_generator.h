// The inserter card object: issues the driver requests to the card's device, keeps the
// card's configuration words (control word and line masks) and programs the video
// encoder. The generator thread drives it while on air; the main thread only when the
// generator thread does not answer a reconfiguration in time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "inserter/bt864.h"
#include "inserter/driver_requests.h"
#include "inserter/i2c_interface.h"
#include "platform/device_control.h"

namespace pagora {

// The name under which the card's driver is opened.
inline constexpr const char* kCardDeviceName = "\\\\.\\vidrv3p";

// Opens the device behind a device name: the virtual card, or a real device node.
using CardDeviceOpener = std::function<DeviceOpenResult(const std::string& device_name)>;

// The card's status block, as the last status request filled it.
struct CardStatus {
  std::uint32_t result = 0;
  std::uint32_t bits = 0;
  std::uint32_t irq_count = 0;
  std::uint32_t packet_count = 0;
  std::uint32_t missing_packet_count = 0;
};

class ORLEXTTxPnPGenerator final : public I2CInterface {
 public:
  // Opens and initialises the card; error receives 0 or the card error number, and the
  // object is unusable unless it is 0. Progress lines go to console.
  ORLEXTTxPnPGenerator(const CardDeviceOpener& opener, std::ostream& console, int& error);

  int I2CRead(std::uint8_t chip_address, std::uint8_t* buffer, std::size_t length) override;
  int I2CWrite(std::uint8_t chip_address, const std::uint8_t* bytes, std::size_t length) override;

  int ReadStatus();
  const CardStatus& status() const { return status_; }
  int Start();
  int Stop();
  int WriteConfiguration();
  // One field: the first-field flag and count slots of 45 bytes. Allocates nothing.
  int WriteField(bool first_field, std::uint32_t count, const std::uint8_t* slots);

  // Configuration in the object; WriteConfiguration() sends it. Each setter answers
  // false, changing nothing, when the card cannot take the value.
  bool SetInsertionMode(std::uint32_t mode);  // 0, 4 or 8
  bool SetInternalVideo(bool on);
  void SetBypass(bool on);
  void SetColourBars(bool on) { colour_bars_ = on; }
  bool SetBit0(bool on);  // only clearing is accepted
  bool SetInsertMasks(std::uint32_t first, std::uint32_t second);
  bool SetAuxMasks(std::uint32_t first, std::uint32_t second);
  bool SetBlankMasks(std::uint32_t first, std::uint32_t second);

  std::uint32_t control_word() const { return config_[driver::kControl]; }
  std::uint32_t mask(driver::ConfigWord word) const { return config_[word]; }
  bool colour_bars() const { return colour_bars_; }
  bool HasInternalGenerator() const { return capabilities_ & driver::kCapInternalGenerator; }
  bool ReportsBypass() const { return capabilities_ & driver::kCapReportsBypass; }
  bool DetectsExternalVideo() const { return capabilities_ & driver::kCapDetectsExternalVideo; }
  bool IsNtsc() const {
    const std::uint32_t standard = capabilities_ & driver::kCapStandardMask;
    return standard == 1 || standard == 2;
  }
  const Bt864& encoder() const { return encoder_; }

 private:
  // A request that must complete at once with exactly its output size; answers the
  // mapped driver result, or 99.
  int Request(std::uint32_t code, std::span<const std::uint8_t> input,
              std::span<std::uint8_t> output);
  bool SetMaskPair(driver::ConfigWord first_word, std::uint32_t first, std::uint32_t second);
  int Construct(const CardDeviceOpener& opener, std::ostream& console);

  CardStatus status_;
  std::uint32_t capabilities_ = 0;
  std::uint32_t second_open_word_ = 0;
  std::array<std::uint32_t, driver::kConfigWords> config_{};
  bool colour_bars_ = false;
  std::array<std::uint8_t, driver::kI2COut> i2c_read_{};
  std::array<std::uint8_t, driver::kI2CWriteIn> i2c_write_{};
  std::array<std::uint8_t, driver::kWriteFieldIn> field_{};
  std::array<std::uint8_t, driver::kReadStatusOut> status_out_{};
  Bt864 encoder_{*this};
  std::unique_ptr<DeviceControl> device_;
};

}  // namespace pagora
