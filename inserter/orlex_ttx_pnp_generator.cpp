#include "inserter/orlex_ttx_pnp_generator.h"

#include <algorithm>
#include <cstring>

#include "inserter/card_error.h"

namespace pagora {

using namespace driver;

ORLEXTTxPnPGenerator::ORLEXTTxPnPGenerator(const CardDeviceOpener& opener, std::ostream& console,
                                           int& error) {
  error = Construct(opener, console);
}

int ORLEXTTxPnPGenerator::Construct(const CardDeviceOpener& opener, std::ostream& console) {
  console << "Using PCI 2K/XP...\n";
  DeviceOpenResult opened = opener ? opener(kCardDeviceName) : DeviceOpenResult{};
  if (!opened.device) {
    console << "Failed to open driver \"" << kCardDeviceName << "\"\n";
    switch (opened.error) {
      case DeviceOpenError::kNotFound:
        return kCardVxdNotPresent;
      case DeviceOpenError::kNotSupported:
        return kCardIllegalVersion;
      default:
        return kCardInternalError;
    }
  }
  device_ = std::move(opened.device);

  console << "Retrieving version info...\n";
  std::array<std::uint8_t, kGetVersionIn> version_in{};
  PutWord(version_in, 0, 255);
  std::array<std::uint8_t, kGetVersionOut> version{};
  std::uint32_t returned = 0;
  if (!device_->Control(kGetVersion, version_in, version, returned) || returned != version.size()) {
    console << "RetVal: " << returned << "\nResult: " << GetWord(version, 0) << "\n";
    return kCardInternalError;
  }
  if (const std::uint32_t result = GetWord(version, 0)) return CardErrorFromDriverResult(result);
  version.back() = 0;  // the text is NUL-terminated within its buffer whatever the driver sent
  console << "Driver version: 0x" << std::hex << GetWord(version, 1) << std::dec << " - \""
          << reinterpret_cast<const char*>(version.data() + 8) << "\"\n";

  std::array<std::uint8_t, kOpenCardIn> index{};
  std::array<std::uint8_t, kOpenCardOut> open{};
  if (int error = Request(kOpenCard, index, open)) return error;
  capabilities_ = GetWord(open, 1);
  second_open_word_ = GetWord(open, 2);

  std::array<std::uint8_t, kReadConfigurationOut> config{};
  if (int error = Request(kReadConfiguration, {}, config)) return error;
  for (std::size_t i = 0; i < kConfigWords; ++i) config_[i] = GetWord(config, i + 1);

  if (int error = encoder_.Initialise()) return error;
  encoder_.SetBits(0xCE, 0x02, false);
  const auto standard = static_cast<std::uint8_t>(IsNtsc() ? 0 : 25);
  encoder_.set_reg(0xCC, static_cast<std::uint8_t>((encoder_.reg(0xCC) & 0x83) | standard << 2));
  console << (IsNtsc() ? "Video Standard is NTSC\n" : "Video Standard is PAL\n");
  encoder_.SetBits(0xCE, 0x40, true);
  encoder_.SetBits(0xCE, 0x10, colour_bars_);
  return encoder_.WriteChangedRegisters();
}

int ORLEXTTxPnPGenerator::Request(std::uint32_t code, std::span<const std::uint8_t> input,
                                  std::span<std::uint8_t> output) {
  if (!device_) return kCardInternalError;
  std::uint32_t returned = 0;
  if (!device_->Control(code, input, output, returned) || returned != output.size()) {
    return kCardInternalError;
  }
  return CardErrorFromDriverResult(GetWord(output, 0));
}

int ORLEXTTxPnPGenerator::I2CRead(std::uint8_t chip_address, std::uint8_t* buffer,
                                  std::size_t length) {
  if (length > kI2CMaxLength) return kCardParameterError;
  std::array<std::uint8_t, kI2CReadIn> in{};
  PutWord(in, 0, chip_address);
  PutWord(in, 1, static_cast<std::uint32_t>(length));
  if (int error = Request(kI2CRead, in, i2c_read_)) return error;
  std::copy_n(i2c_read_.begin() + 4, length, buffer);
  return kCardOk;
}

int ORLEXTTxPnPGenerator::I2CWrite(std::uint8_t chip_address, const std::uint8_t* bytes,
                                   std::size_t length) {
  if (length > kI2CMaxLength) return kCardParameterError;
  i2c_write_.fill(0);
  PutWord(i2c_write_, 0, chip_address);
  PutWord(i2c_write_, 1, static_cast<std::uint32_t>(length));
  std::copy_n(bytes, length, i2c_write_.begin() + 8);
  std::array<std::uint8_t, kResultOut> out{};
  return Request(kI2CWrite, i2c_write_, out);
}

int ORLEXTTxPnPGenerator::ReadStatus() {
  const int error = Request(kReadStatus, {}, status_out_);
  if (error == kCardOk) {
    status_.result = GetWord(status_out_, 0);
    status_.bits = GetWord(status_out_, 1);
    status_.irq_count = GetWord(status_out_, 2);
    status_.packet_count = GetWord(status_out_, 3);
    status_.missing_packet_count = GetWord(status_out_, 4);
  }
  return error;
}

int ORLEXTTxPnPGenerator::Start() {
  std::array<std::uint8_t, kResultOut> out{};
  return Request(kStartInserting, {}, out);
}

int ORLEXTTxPnPGenerator::Stop() {
  std::array<std::uint8_t, kResultOut> out{};
  return Request(kStopInserting, {}, out);
}

int ORLEXTTxPnPGenerator::WriteConfiguration() {
  encoder_.SetBits(0xCE, 0x10, colour_bars_);
  if (int error = encoder_.WriteChangedRegisters()) return error;
  std::array<std::uint8_t, kWriteConfigurationIn> in{};
  for (std::size_t i = 0; i < kConfigWords; ++i) PutWord(in, i, config_[i]);
  std::array<std::uint8_t, kResultOut> out{};
  return Request(kWriteConfiguration, in, out);
}

int ORLEXTTxPnPGenerator::WriteField(bool first_field, std::uint32_t count,
                                     const std::uint8_t* slots) {
  count = std::min<std::uint32_t>(count, kMaxSlots);
  PutWord(field_, 0, first_field ? 1 : 0);
  PutWord(field_, 1, count);
  std::memcpy(field_.data() + 8, slots, std::size_t{count} * kSlotSize);
  std::array<std::uint8_t, kResultOut> out{};
  // The device returns once the card has taken the field.
  return Request(kWriteField, field_, out);
}

bool ORLEXTTxPnPGenerator::SetInsertionMode(std::uint32_t mode) {
  if (mode != 0 && mode != 4 && mode != 8) return false;
  config_[kControl] = (config_[kControl] & ~kControlModeMask) | mode;
  return true;
}

bool ORLEXTTxPnPGenerator::SetInternalVideo(bool on) {
  if (on && !HasInternalGenerator()) return false;
  config_[kControl] =
      on ? config_[kControl] | kControlInternalVideo : config_[kControl] & ~kControlInternalVideo;
  return true;
}

void ORLEXTTxPnPGenerator::SetBypass(bool on) {
  config_[kControl] = on ? config_[kControl] | kControlBypass : config_[kControl] & ~kControlBypass;
}

bool ORLEXTTxPnPGenerator::SetBit0(bool on) {
  if (on) return false;
  config_[kControl] &= ~kControlBit0;
  return true;
}

bool ORLEXTTxPnPGenerator::SetMaskPair(ConfigWord first_word, std::uint32_t first,
                                       std::uint32_t second) {
  if (first > kFirstFieldMaskLimit || second > kSecondFieldMaskLimit) return false;
  for (std::size_t w = kInsertFirst; w < kConfigWords; w += 2) {
    if (w == first_word) continue;
    if ((config_[w] & first) != 0 || (config_[w + 1] & second) != 0) return false;
  }
  config_[first_word] = first;
  config_[first_word + 1] = second;
  return true;
}

bool ORLEXTTxPnPGenerator::SetInsertMasks(std::uint32_t first, std::uint32_t second) {
  return SetMaskPair(kInsertFirst, first, second);
}

bool ORLEXTTxPnPGenerator::SetAuxMasks(std::uint32_t first, std::uint32_t second) {
  return SetMaskPair(kAuxFirst, first, second);
}

bool ORLEXTTxPnPGenerator::SetBlankMasks(std::uint32_t first, std::uint32_t second) {
  return SetMaskPair(kBlankFirst, first, second);
}

}  // namespace pagora
