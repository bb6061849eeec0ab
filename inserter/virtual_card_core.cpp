#include "inserter/virtual_card_core.h"

#include <algorithm>
#include <bit>

#include "inserter/ttx_generator_interface.h"

namespace pagora {

using namespace driver;

namespace {

// Expected input and output sizes of each request; a request that does not match them
// exactly is refused as a parameter error.
struct RequestShape {
  std::uint32_t code;
  std::size_t in;
  std::size_t out;
};

constexpr RequestShape kShapes[] = {
    {kGetVersion, kGetVersionIn, kGetVersionOut},
    {kOpenCard, kOpenCardIn, kOpenCardOut},
    {kWriteConfiguration, kWriteConfigurationIn, kResultOut},
    {kReadConfiguration, 0, kReadConfigurationOut},
    {kStartInserting, 0, kResultOut},
    {kStopInserting, 0, kResultOut},
    {kWriteField, kWriteFieldIn, kResultOut},
    {kReadStatus, 0, kReadStatusOut},
    {kI2CRead, kI2CReadIn, kI2COut},
    {kI2CWrite, kI2CWriteIn, kResultOut},
};

const RequestShape* ShapeOf(std::uint32_t code) {
  for (const auto& s : kShapes) {
    if (s.code == code) return &s;
  }
  return nullptr;
}

bool MasksOverlap(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return (a & b) != 0 || (a & c) != 0 || (b & c) != 0;
}

}  // namespace

VirtualCardCore::VirtualCardCore(VirtualCardSettings settings)
    : settings_(std::move(settings)), queue_(std::max<std::size_t>(settings_.queue_fields, 1)) {
  if (settings_.ntsc) {
    settings_.capabilities = (settings_.capabilities & ~kCapStandardMask) | 1u;
  }
}

bool VirtualCardCore::Control(std::uint32_t code, std::span<const std::uint8_t> input,
                              std::span<std::uint8_t> output, std::uint32_t& bytes_returned) {
  bytes_returned = 0;
  if (output.size() < kResultOut) return false;
  const RequestShape* shape = ShapeOf(code);
  std::uint32_t result;
  if (shape == nullptr || input.size() != shape->in || output.size() != shape->out) {
    result = kResultParameter;
  } else if (fail_code_ == code && fail_result_ != kResultOk) {
    result = fail_result_;
    fail_code_ = 0;
  } else if (!opened_ && code != kGetVersion && code != kOpenCard) {
    result = kResultNotAvailable;
  } else {
    result = Handle(code, input, output);
  }
  PutWord(output, 0, result);
  bytes_returned = static_cast<std::uint32_t>(shape ? std::min(shape->out, output.size()) : 4);
  return true;
}

std::uint32_t VirtualCardCore::Handle(std::uint32_t code, std::span<const std::uint8_t> in,
                                      std::span<std::uint8_t> out) {
  switch (code) {
    case kGetVersion: {
      if (GetWord(in, 0) != 255) return kResultParameter;
      PutWord(out, 1, settings_.version);
      std::fill(out.begin() + 8, out.end(), std::uint8_t{0});
      const std::size_t n = std::min(settings_.version_text.size(), out.size() - 9);
      std::copy_n(settings_.version_text.begin(), n, out.begin() + 8);
      return kResultOk;
    }
    case kOpenCard:
      if (GetWord(in, 0) != 0) return kResultNotPresent;
      opened_ = true;
      PutWord(out, 1, settings_.capabilities);
      PutWord(out, 2, 0);
      PutWord(out, 3, 0);
      PutWord(out, 4, 0);
      return kResultOk;
    case kWriteConfiguration:
      return WriteConfiguration(in);
    case kReadConfiguration:
      for (std::size_t i = 0; i < kConfigWords; ++i) PutWord(out, i + 1, config_[i]);
      return kResultOk;
    case kStartInserting:
      if (!inserting_ && !LinesFit(config_[kInsertFirst], config_[kInsertSecond])) {
        return kResultParameter;
      }
      if (!inserting_) {
        inserting_ = true;
        underflow_ = false;
      }
      return kResultOk;
    case kStopInserting:
      inserting_ = false;
      head_ = 0;
      queued_ = 0;
      return kResultOk;
    case kWriteField:
      return WriteField(in);
    case kReadStatus: {
      UpdateSync();
      PutWord(out, 1, StatusBits());
      PutWord(out, 2, irq_count_);
      PutWord(out, 3, packet_count_);
      PutWord(out, 4, missing_count_);
      // The event bits report what happened since the previous status request.
      sync_lost_ = false;
      underflow_ = false;
      return kResultOk;
    }
    case kI2CRead:
      return I2CRead(in, out);
    case kI2CWrite:
      return I2CWrite(in);
    default:
      return kResultParameter;
  }
}

std::uint32_t VirtualCardCore::WriteConfiguration(std::span<const std::uint8_t> in) {
  std::array<std::uint32_t, kConfigWords> c{};
  for (std::size_t i = 0; i < kConfigWords; ++i) c[i] = GetWord(in, i);
  for (std::size_t i = kInsertFirst; i < kConfigWords; i += 2) {
    if (c[i] > kFirstFieldMaskLimit || c[i + 1] > kSecondFieldMaskLimit) return kResultParameter;
  }
  if (MasksOverlap(c[kInsertFirst], c[kAuxFirst], c[kBlankFirst]) ||
      MasksOverlap(c[kInsertSecond], c[kAuxSecond], c[kBlankSecond])) {
    return kResultParameter;
  }
  if ((c[kControl] & kControlInternalVideo) && !(settings_.capabilities & kCapInternalGenerator)) {
    return kResultParameter;
  }
  if (inserting_ && !LinesFit(c[kInsertFirst], c[kInsertSecond])) return kResultParameter;
  UpdateSync();
  config_ = c;
  UpdateSync();
  return kResultOk;
}

std::uint32_t VirtualCardCore::WriteField(std::span<const std::uint8_t> in) {
  const std::uint32_t count = GetWord(in, 1);
  if (count > kMaxSlots) return kResultParameter;
  if (!inserting_) return kResultOk;  // a card that is not inserting lets the field pass
  if (queue_full()) return kResultBusy;
  QueuedField& f = queue_[(head_ + queued_) % queue_.size()];
  f.first_field = GetWord(in, 0) != 0;
  f.slot_count = count;
  std::copy_n(in.begin() + 8, std::size_t{count} * kSlotSize, f.slots.begin());
  ++queued_;
  return kResultOk;
}

bool VirtualCardCore::LinesFit(std::uint32_t first_mask, std::uint32_t second_mask) {
  const auto most =
      static_cast<std::size_t>(std::max(std::popcount(first_mask), std::popcount(second_mask)));
  if (most <= settings_.max_lines_per_field) return true;
  lines_refusal_ = "insert lines " +
                   TTXGeneratorInterface::MasksToLines(first_mask, second_mask).Print() + " need " +
                   std::to_string(most) + " packets in a field, more than " +
                   settings_.lines_limit_name + " takes";
  return false;
}

std::uint32_t VirtualCardCore::I2CWrite(std::span<const std::uint8_t> in) {
  const std::uint32_t chip = GetWord(in, 0) & 0xFF;
  const std::uint32_t length = GetWord(in, 1);
  if (length > kI2CMaxLength) return kResultParameter;
  if (chip != kEncoderChipAddress) return kResultNoAcknowledge;
  ++i2c_writes_;
  if (length < 2) return kResultOk;  // an address alone selects a register, nothing more
  // First byte: sub-address; the following values go to consecutive registers.
  unsigned sub = in[8];
  for (std::uint32_t i = 1; i < length; ++i, sub += 2) {
    if (sub < kEncoderFirstRegister || (sub - kEncoderFirstRegister) % 2 != 0 ||
        (sub - kEncoderFirstRegister) / 2 >= kEncoderRegisters) {
      return kResultNoAcknowledge;
    }
    encoder_[(sub - kEncoderFirstRegister) / 2] = in[8 + i];
  }
  return kResultOk;
}

std::uint32_t VirtualCardCore::I2CRead(std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out) {
  const std::uint32_t chip = GetWord(in, 0) & 0xFF;
  const std::uint32_t length = GetWord(in, 1);
  if (length > kI2CMaxLength) return kResultParameter;
  if ((chip & 0xFE) != kEncoderChipAddress) return kResultNoAcknowledge;
  // The encoder answers every read with its identification byte.
  std::fill(out.begin() + 4, out.end(), std::uint8_t{0});
  std::fill_n(out.begin() + 4, length, encoder_id_);
  return kResultOk;
}

std::uint8_t VirtualCardCore::encoder_register(std::uint8_t sub_address) const {
  const unsigned i = (sub_address - kEncoderFirstRegister) / 2u;
  return i < kEncoderRegisters ? encoder_[i] : 0;
}

bool VirtualCardCore::InSync() const {
  // The internal generator always gives a locked signal; otherwise the card locks to
  // external video when there is some.
  return (config_[kControl] & kControlInternalVideo) != 0 || external_video_;
}

void VirtualCardCore::UpdateSync() {
  const bool now = InSync();
  if (was_in_sync_ && !now) sync_lost_ = true;
  was_in_sync_ = now;
}

void VirtualCardCore::SetExternalVideo(bool present) {
  UpdateSync();
  external_video_ = present;
  UpdateSync();
}

std::uint32_t VirtualCardCore::StatusBits() const {
  std::uint32_t bits = 0;
  if (InSync()) bits |= kStatusInSync;
  if (sync_lost_) bits |= kStatusSyncLost;
  if (underflow_) bits |= kStatusUnderflow;
  // Parity of the next field that a write will fill: the one after those queued.
  if ((irq_count_ + queued_) % 2 == 0) bits |= kStatusNextFieldFirst;
  if ((settings_.capabilities & kCapReportsBypass) &&
      (bypass_switch_ || (config_[kControl] & kControlBypass))) {
    bits |= kStatusBypassing;
  }
  if ((settings_.capabilities & kCapDetectsExternalVideo) && external_video_) {
    bits |= kStatusExternalVideo;
  }
  return bits;
}

std::size_t VirtualCardCore::LinesOf(bool first_field,
                                     std::array<std::uint16_t, kMaxSlots>& lines) const {
  const std::uint32_t mask = config_[first_field ? kInsertFirst : kInsertSecond];
  const unsigned base = first_field ? kFirstFieldBaseLine : kSecondFieldBaseLine;
  std::size_t n = 0;
  for (unsigned bit = 0; bit < 18 && n < kMaxSlots; ++bit) {
    if (mask & (1u << bit)) lines[n++] = static_cast<std::uint16_t>(base + bit);
  }
  return n;
}

const AirField& VirtualCardCore::ConsumeField(std::int64_t time_ns) {
  const bool scheduled_first = irq_count_ % 2 == 0;
  air_.index = irq_count_;
  air_.time_ns = time_ns;
  air_.underflow = queued_ == 0;
  std::array<std::uint16_t, kMaxSlots> lines{};
  if (air_.underflow) {
    // Nothing was written in time: the field goes out blank and its packets are missing.
    air_.first_field = scheduled_first;
    underflow_ = true;
    missing_count_ += static_cast<std::uint32_t>(LinesOf(scheduled_first, lines));
    air_.line_count = 0;
  } else {
    const QueuedField& f = queue_[head_];
    head_ = (head_ + 1) % queue_.size();
    --queued_;
    air_.first_field = f.first_field;
    // Slots go on the field's insert lines in line order.
    const std::size_t n = std::min<std::size_t>(LinesOf(f.first_field, lines), f.slot_count);
    air_.line_count = n;
    for (std::size_t i = 0; i < n; ++i) {
      AirLine& l = air_.lines[i];
      l.line = lines[i];
      std::copy_n(f.slots.begin() + static_cast<std::ptrdiff_t>(i * kSlotSize), kSlotSize,
                  l.slot.begin());
      if (l.carries_packet()) ++packet_count_;
    }
  }
  ++irq_count_;
  return air_;
}

}  // namespace pagora
