// The behaviour of the virtual inserter card without threads or clocks: it answers the
// driver requests byte for byte, emulates the video encoder on the I2C bus, holds the
// queue of fields written ahead, and puts one field on air each time ConsumeField() is
// called by whoever keeps the video timing. Not thread-safe: VirtualInserterCard
// serialises every call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "inserter/card_output.h"
#include "inserter/driver_requests.h"

namespace pagora {

struct VirtualCardSettings {
  bool ntsc = false;
  std::size_t queue_fields = 4;  // fields the card buffers ahead of the air
  std::uint32_t capabilities =
      driver::kCapInternalGenerator | driver::kCapReportsBypass | driver::kCapDetectsExternalVideo;
  std::uint32_t version = 0x00010000;
  std::string version_text = "Pagora virtual inserter card";
  // Insert lines a field may have, for an output that takes no more (the T42 stream's
  // packets per field), and that limit as the console names it. Starting to insert
  // with more is refused, and so are more while inserting.
  std::size_t max_lines_per_field = driver::kMaxSlots;
  std::string lines_limit_name;
};

class VirtualCardCore {
 public:
  explicit VirtualCardCore(VirtualCardSettings settings = {});

  // A request as the driver would answer it. Returns false only for buffers too small
  // to hold a result word; bytes_returned is the full output size of the request.
  bool Control(std::uint32_t code, std::span<const std::uint8_t> input,
               std::span<std::uint8_t> output, std::uint32_t& bytes_returned);

  bool inserting() const { return inserting_; }
  bool queue_full() const { return queued_ == queue_.size(); }
  bool queue_empty() const { return queued_ == 0; }
  // Puts the next field on air: the oldest queued one, or a blank field when none is
  // queued (a buffer underflow). Only while inserting.
  const AirField& ConsumeField(std::int64_t time_ns);

  // The outside world, settable so that supervision paths can be driven.
  void SetExternalVideo(bool present);
  void SetBypassSwitch(bool on) { bypass_switch_ = on; }
  void GlitchSync() { sync_lost_ = true; }  // a momentary loss: sets the sticky bit only
  // Makes the next request of this code answer the given driver result.
  void FailNextRequest(std::uint32_t code, std::uint32_t result) {
    fail_code_ = code;
    fail_result_ = result;
  }

  // Why the last refused start or configuration was refused for its number of lines,
  // once; empty otherwise.
  std::string TakeLinesRefusal() { return std::exchange(lines_refusal_, {}); }

  std::uint32_t StatusBits() const;
  std::uint32_t configuration(std::size_t word) const { return config_[word]; }
  std::uint8_t encoder_register(std::uint8_t sub_address) const;
  std::uint64_t i2c_writes() const { return i2c_writes_; }
  std::uint64_t fields_consumed() const { return irq_count_; }
  double field_rate() const { return settings_.ntsc ? 60000.0 / 1001.0 : 50.0; }

 private:
  struct QueuedField {
    bool first_field = true;
    std::uint32_t slot_count = 0;
    std::array<std::uint8_t, driver::kMaxSlots * driver::kSlotSize> slots{};
  };

  std::uint32_t Handle(std::uint32_t code, std::span<const std::uint8_t> in,
                       std::span<std::uint8_t> out);
  std::uint32_t WriteConfiguration(std::span<const std::uint8_t> in);
  std::uint32_t WriteField(std::span<const std::uint8_t> in);
  std::uint32_t I2CWrite(std::span<const std::uint8_t> in);
  std::uint32_t I2CRead(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
  bool InSync() const;
  void UpdateSync();
  std::size_t LinesOf(bool first_field, std::array<std::uint16_t, driver::kMaxSlots>& lines) const;
  // False, with the refusal kept, when a field of these insert masks has more lines
  // than the settings allow.
  bool LinesFit(std::uint32_t first_mask, std::uint32_t second_mask);

  VirtualCardSettings settings_;
  std::array<std::uint32_t, driver::kConfigWords> config_{};
  std::array<std::uint8_t, driver::kEncoderRegisters> encoder_{};
  std::uint8_t encoder_id_ = 0xA0;  // version 5 in bits 5-7
  bool opened_ = false;
  bool inserting_ = false;
  bool external_video_ = false;
  bool bypass_switch_ = false;
  bool was_in_sync_ = true;
  bool sync_lost_ = false;
  bool underflow_ = false;
  std::uint32_t irq_count_ = 0;
  std::uint32_t packet_count_ = 0;
  std::uint32_t missing_count_ = 0;
  std::uint64_t i2c_writes_ = 0;
  std::uint32_t fail_code_ = 0;
  std::uint32_t fail_result_ = 0;
  std::vector<QueuedField> queue_;
  std::size_t head_ = 0;
  std::size_t queued_ = 0;
  AirField air_;
  std::string lines_refusal_;
};

}  // namespace pagora
