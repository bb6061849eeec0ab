#include "teletext/broadcast_service_generator.h"

#include <algorithm>

#include "platform/clock.h"
#include "teletext/hamming.h"
#include "teletext/transmission_statistics.h"

namespace pagora {
namespace {

constexpr std::size_t kDesignationByte = 2;
constexpr std::size_t kInitialPageByte = 3;
constexpr std::size_t kNetworkByte = 9;
constexpr std::size_t kTimeOffsetByte = 11;
constexpr std::size_t kMjdByte = 12;
constexpr std::size_t kUtcByte = 15;
constexpr std::size_t kLabel1Byte = 18;
constexpr std::size_t kLabel2Byte = 20;
constexpr std::size_t kStatusByte = 22;

constexpr std::uint8_t ReverseBits(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    r = static_cast<std::uint8_t>((r << 1) | (b & 1u));
    b = static_cast<std::uint8_t>(b >> 1);
  }
  return r;
}
static_assert(ReverseBits(0x01) == 0x80 && ReverseBits(0xC4) == 0x23);

// Two decimal digits, each plus 1, tens in the high half.
std::uint8_t DigitPair(int value) {
  return static_cast<std::uint8_t>(((value / 10 % 10 + 1) << 4) | (value % 10 + 1));
}

// Bits 0 and 7 of the time offset byte are reserved and sent as 1.
constexpr std::uint8_t kTimeOffsetReserved = 0x81;
constexpr std::uint8_t kTimeOffsetWest = 0x40;

bool Reached(std::uint32_t now, std::uint32_t t) {
  return static_cast<std::int32_t>(now - t) >= 0;
}

}  // namespace

std::int64_t ModifiedJulianDate(int year, int month, int day) {
  // 31 January 1982 is MJD 45000.
  return DaysFromCivil(year, month, day) - DaysFromCivil(1982, 1, 31) + 45000;
}

int HalfHoursOfOffset(int minutes) {
  const int magnitude = ((minutes < 0 ? -minutes : minutes) + 15) / 30;
  const int half_hours = std::min(magnitude, BroadcastServiceGenerator::kMaxTimeOffset);
  return minutes < 0 ? -half_hours : half_hours;
}

BroadcastServiceGenerator::BroadcastServiceGenerator(TransmissionStatistics& statistics)
    : statistics_(&statistics) {
  WriteTimeOffset(HalfHoursOfOffset(Clock::Now().UtcOffsetMinutes()));
  EncodeMrag(8, 30, std::span<std::uint8_t, kPacketSize>(packet_).first<2>());
  packet_[kDesignationByte] = Hamming84Nibble(0);
  EncodePageLink(PageLink{0x100, 0x3F7F},
                 std::span<std::uint8_t, kPacketSize>(packet_).subspan<kInitialPageByte, 6>());
  std::fill(packet_.begin() + kStatusByte, packet_.end(), OddParity(' '));
  // MJD and UTC digits of zero until the first send.
  for (std::size_t i = kMjdByte; i < kLabel1Byte; ++i) packet_[i] = 0x11;
  packet_[kMjdByte] = 0x01;
  const std::string_view status = "PAGORA";
  for (std::size_t i = 0; i < status.size(); ++i) {
    packet_[kStatusByte + i] = OddParity(static_cast<std::uint8_t>(status[i]));
  }
  const std::uint32_t now = Clock::Now().TickCount();
  next_spare_ = now;
  forced_deadline_ = now + max_interval_;
}

template <typename F>
auto BroadcastServiceGenerator::Change(F&& write) {
  std::lock_guard lock(mutex_);
  const bool was_active = active_.exchange(false, std::memory_order_acq_rel);
  auto result = write();
  active_.store(was_active, std::memory_order_release);
  return result;
}

void BroadcastServiceGenerator::SetActive(bool active) {
  std::lock_guard lock(mutex_);
  if (active && !active_.load(std::memory_order_relaxed)) {
    // The timers may be far in the past after a long inactive spell, further than the
    // tick comparison can tell; start afresh.
    const std::uint32_t now = Clock::Now().TickCount();
    next_spare_ = now;
    forced_deadline_ = now + max_interval_;
  }
  active_.store(active, std::memory_order_release);
}

bool BroadcastServiceGenerator::SetMinInterval(std::uint32_t ms) {
  if (ms < kShortestInterval || ms > kLongestInterval) return false;
  return Change([&] {
    min_interval_ = ms;
    next_spare_ = Clock::Now().TickCount() + ms;
    return true;
  });
}

bool BroadcastServiceGenerator::SetMaxInterval(std::uint32_t ms) {
  if (ms < kShortestInterval || ms > kLongestInterval) return false;
  return Change([&] {
    max_interval_ = ms;
    forced_deadline_ = Clock::Now().TickCount() + ms;
    return true;
  });
}

std::uint32_t BroadcastServiceGenerator::MinInterval() const {
  std::lock_guard lock(mutex_);
  return min_interval_;
}

std::uint32_t BroadcastServiceGenerator::MaxInterval() const {
  std::lock_guard lock(mutex_);
  return max_interval_;
}

std::uint16_t BroadcastServiceGenerator::ReadReversedPair(std::size_t at) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::uint16_t>((ReverseBits(packet_[at]) << 8) | ReverseBits(packet_[at + 1]));
}

void BroadcastServiceGenerator::WriteReversedPair(std::size_t at, std::uint16_t value) {
  Change([&] {
    packet_[at] = ReverseBits(static_cast<std::uint8_t>(value >> 8));
    packet_[at + 1] = ReverseBits(static_cast<std::uint8_t>(value & 0xFF));
    return true;
  });
}

void BroadcastServiceGenerator::SetNetworkIdentification(std::uint16_t nid) {
  WriteReversedPair(kNetworkByte, nid);
}
std::uint16_t BroadcastServiceGenerator::NetworkIdentification() const {
  return ReadReversedPair(kNetworkByte);
}
void BroadcastServiceGenerator::SetProgramLabel1(std::uint16_t label) {
  WriteReversedPair(kLabel1Byte, label);
}
void BroadcastServiceGenerator::SetProgramLabel2(std::uint16_t label) {
  WriteReversedPair(kLabel2Byte, label);
}
std::uint16_t BroadcastServiceGenerator::ProgramLabel1() const {
  return ReadReversedPair(kLabel1Byte);
}
std::uint16_t BroadcastServiceGenerator::ProgramLabel2() const {
  return ReadReversedPair(kLabel2Byte);
}

bool BroadcastServiceGenerator::SetTimeOffset(int half_hours) {
  if (half_hours < -kMaxTimeOffset || half_hours > kMaxTimeOffset) return false;
  return Change([&] {
    automatic_offset_ = false;
    WriteTimeOffset(half_hours);
    return true;
  });
}

void BroadcastServiceGenerator::SetAutomaticTimeOffset() {
  Change([&] {
    automatic_offset_ = true;
    WriteTimeOffset(HalfHoursOfOffset(Clock::Now().UtcOffsetMinutes()));
    return true;
  });
}

bool BroadcastServiceGenerator::AutomaticTimeOffset() const {
  std::lock_guard lock(mutex_);
  return automatic_offset_;
}

void BroadcastServiceGenerator::WriteTimeOffset(int half_hours) {
  const int magnitude = half_hours < 0 ? -half_hours : half_hours;
  packet_[kTimeOffsetByte] = static_cast<std::uint8_t>(kTimeOffsetReserved | (magnitude << 1) |
                                                       (half_hours < 0 ? kTimeOffsetWest : 0));
}

int BroadcastServiceGenerator::TimeOffset() const {
  std::lock_guard lock(mutex_);
  return DecodedTimeOffset();
}

int BroadcastServiceGenerator::DecodedTimeOffset() const {
  const int magnitude = (packet_[kTimeOffsetByte] >> 1) & 0x1F;
  return (packet_[kTimeOffsetByte] & kTimeOffsetWest) != 0 ? -magnitude : magnitude;
}

void BroadcastServiceGenerator::SetStatusDisplay(std::string_view text) {
  Change([&] {
    for (std::size_t i = 0; i < kStatusDisplaySize; ++i) {
      const char c = i < text.size() ? text[i] : ' ';
      packet_[kStatusByte + i] = OddParity(static_cast<std::uint8_t>(c));
    }
    return true;
  });
}

std::string BroadcastServiceGenerator::StatusDisplay() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (std::size_t i = 0; i < kStatusDisplaySize; ++i) {
    text.push_back(static_cast<char>(StripParity(packet_[kStatusByte + i])));
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

bool BroadcastServiceGenerator::SetInitialPage(std::uint32_t page_number, std::uint16_t subcode) {
  // The page byte FE is refused throughout, 8FE included.
  if (page_number < 0x100 || page_number > 0x8FE || (page_number & 0xFF) == 0xFE) return false;
  return Change([&] {
    EncodePageLink(PageLink{page_number, subcode},
                   std::span<std::uint8_t, kPacketSize>(packet_).subspan<kInitialPageByte, 6>());
    return true;
  });
}

bool BroadcastServiceGenerator::InitialPage(std::uint32_t& page_number,
                                            std::uint16_t& subcode) const {
  std::lock_guard lock(mutex_);
  PageLink link;
  if (!DecodePageLink(
          std::span<const std::uint8_t, kPacketSize>(packet_).subspan<kInitialPageByte, 6>(),
          link)) {
    return false;
  }
  page_number = link.page;
  subcode = link.subcode;
  return true;
}

bool BroadcastServiceGenerator::SparePacket(std::uint32_t now, LinePacket out) {
  if (!IsActive()) return false;
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || !Reached(now, next_spare_)) return false;
  Send(now, out);
  return true;
}

bool BroadcastServiceGenerator::ForcedPacket(std::uint32_t now, LinePacket out) {
  if (!IsActive()) return false;
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || !Reached(now, forced_deadline_)) return false;
  Send(now, out);
  statistics_->broadcast_service_forced.Count(now);
  return true;
}

void BroadcastServiceGenerator::Send(std::uint32_t now, LinePacket out) {
  // The clock's own UTC: the offset only tells decoders the local time.
  const Clock& clock = Clock::Now();
  if (automatic_offset_) WriteTimeOffset(HalfHoursOfOffset(clock.UtcOffsetMinutes()));
  const CivilTime utc = clock.Utc();
  const std::int64_t mjd = ModifiedJulianDate(utc.year, utc.month, utc.day) % 100000;
  const int d1 = static_cast<int>(mjd / 10000);
  packet_[kMjdByte] = static_cast<std::uint8_t>(d1 + 1);
  packet_[kMjdByte + 1] = DigitPair(static_cast<int>(mjd / 100 % 100));
  packet_[kMjdByte + 2] = DigitPair(static_cast<int>(mjd % 100));
  packet_[kUtcByte] = DigitPair(utc.hour);
  packet_[kUtcByte + 1] = DigitPair(utc.minute);
  packet_[kUtcByte + 2] = DigitPair(utc.second);
  std::copy(packet_.begin(), packet_.end(), out.begin());
  next_spare_ = now + min_interval_;
  forced_deadline_ = now + max_interval_;
  statistics_->broadcast_service_packets.Count(now);
}

std::array<std::uint8_t, kPacketSize> BroadcastServiceGenerator::PacketBytes() const {
  std::lock_guard lock(mutex_);
  return packet_;
}

}  // namespace pagora
