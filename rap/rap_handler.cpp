#include "rap/rap_handler.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

#include "platform/clock.h"

namespace pagora {
namespace {

// A bound on "Max Buffer Size": a client text must not make the service allocate
// without limit (a million packets are 42 MB).
constexpr std::size_t kMaxCapacity = 1'000'000;
constexpr std::string_view kSizeTooLarge = "Size must be at most 1000000";

// The RAP handlers in existence; main thread only.
std::vector<RAPHandler*>& Registry() {
  static std::vector<RAPHandler*> handlers;
  return handlers;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The whole text (blanks around it aside) as a finite number.
std::optional<double> ReadNumber(std::string_view text) {
  const std::string copy(Trimmed(text));
  if (copy.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string Shown(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

RAPHandler::RAPHandler(std::string name, bool share_page_lines, Sequence lines,
                       std::size_t capacity)
    : EnhancedPacketHandler(std::move(name), share_page_lines, std::move(lines)),
      slots_(std::make_unique<Pck42[]>(std::max<std::size_t>(capacity, 2))),
      capacity_(std::max<std::size_t>(capacity, 2)) {
  ResetWindow(Clock::Now().TickCount());
  Registry().push_back(this);
}

RAPHandler::~RAPHandler() {
  auto& handlers = Registry();
  handlers.erase(std::remove(handlers.begin(), handlers.end(), this), handlers.end());
}

RAPHandler* RAPHandler::Find(std::string_view name) {
  for (RAPHandler* handler : Registry()) {
    if (EqualNoCase(handler->Name(), name)) return handler;
  }
  return nullptr;
}

std::size_t RAPHandler::Waiting() const {
  const std::uint32_t read = read_.load(std::memory_order_acquire);
  const std::uint32_t write = write_.load(std::memory_order_acquire);
  return write >= read ? write - read : capacity_ - read + write;
}

bool RAPHandler::PutPackets(std::span<const std::uint8_t> packets) {
  const std::size_t count = packets.size() / kPacketSize;
  const std::uint32_t read = read_.load(std::memory_order_acquire);
  std::uint32_t write = write_.load(std::memory_order_relaxed);
  const std::size_t waiting = write >= read ? write - read : capacity_ - read + write;
  if (count > capacity_ - 1 - waiting) {
    refused_.fetch_add(count, std::memory_order_relaxed);
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(slots_[write].data(), packets.data() + i * kPacketSize, kPacketSize);
    write = static_cast<std::uint32_t>((write + 1) % capacity_);
    write_.store(write, std::memory_order_release);
  }
  return true;
}

std::uint32_t RAPHandler::TakenInWindow(std::uint32_t now) {
  const std::uint32_t bucket_ms =
      std::max<std::uint32_t>(1, mean_period_ / static_cast<std::uint32_t>(kWindowBuckets));
  const std::uint32_t elapsed = TickDiff(now, bucket_start_);
  if (elapsed >= bucket_ms) {
    // The buckets that ended since the last call leave the window (at most all of them).
    const std::uint64_t steps = std::min<std::uint64_t>(elapsed / bucket_ms, kWindowBuckets);
    for (std::uint64_t i = 0; i < steps; ++i) {
      bucket_ = (bucket_ + 1) % kWindowBuckets;
      in_window_ -= buckets_[bucket_];
      buckets_[bucket_] = 0;
    }
    bucket_start_ = now - elapsed % bucket_ms;
  }
  return in_window_;
}

void RAPHandler::ResetWindow(std::uint32_t now) {
  buckets_.fill(0);
  bucket_ = 0;
  bucket_start_ = now;
  in_window_ = 0;
}

bool RAPHandler::NeedsForcing(std::uint32_t now) {
  if (min_packets_ <= 0) return false;
  if (read_.load(std::memory_order_relaxed) == write_.load(std::memory_order_acquire)) {
    return false;
  }
  return TakenInWindow(now) < min_packets_;
}

bool RAPHandler::TakePacket(LinePacket packet, std::uint32_t now) {
  const std::uint32_t read = read_.load(std::memory_order_relaxed);
  if (read == write_.load(std::memory_order_acquire)) return false;
  if (TakenInWindow(now) >= max_packets_) return false;
  std::memcpy(packet.data(), slots_[read].data(), kPacketSize);
  read_.store(static_cast<std::uint32_t>((read + 1) % capacity_), std::memory_order_release);
  AllSentCounter().Count(now);
  ++buckets_[bucket_];
  ++in_window_;
  sent_.Count(now);
  return true;
}

bool RAPHandler::NoteUnusedOpportunity(std::uint32_t /*field*/, std::uint32_t now) {
  unused_.Count(now);
  return false;
}

std::optional<std::string> RAPHandler::GetConfigValue(int item) const {
  switch (item) {
    case kMaxBufferSize:
      return std::to_string(capacity_);
    case kMeanPeriode:
      return Shown(mean_period_ * 0.001);
    case kMaxPackets:
      return Shown(max_packets_ * 1000.0 / mean_period_);
    case kMinPackets:
      return Shown(min_packets_ * 1000.0 / mean_period_);
    default:
      return EnhancedPacketHandler::GetConfigValue(item);
  }
}

bool RAPHandler::SetConfigValue(int item, std::string_view value) {
  std::string_view refusal;
  return SetConfigItem(item, value, refusal);
}

bool RAPHandler::SetConfigItem(int item, std::string_view value, std::string_view& refusal) {
  if (item != kMaxBufferSize && item != kMeanPeriode && item != kMaxPackets &&
      item != kMinPackets) {
    refusal = kUnknownItem;
    return false;
  }
  const std::optional<double> number = ReadNumber(value);
  if (!number) {
    refusal = kNotANumber;
    return false;
  }
  const double v = *number;
  switch (item) {
    case kMaxBufferSize: {
      if (std::floor(v) != v) {
        refusal = kSizeNotWhole;
        return false;
      }
      if (v <= 2) {
        refusal = kSizeTooSmall;
        return false;
      }
      if (v > static_cast<double>(kMaxCapacity)) {
        refusal = kSizeTooLarge;
        return false;
      }
      // A new empty ring; what waited is discarded. Main thread, under the VBIManager
      // mutex: the generator thread is not in TakePacket, and no put runs meanwhile.
      capacity_ = static_cast<std::size_t>(v);
      slots_ = std::make_unique<Pck42[]>(capacity_);
      read_.store(0, std::memory_order_release);
      write_.store(0, std::memory_order_release);
      return true;
    }
    case kMeanPeriode: {
      const double period = std::floor(v * 1000.0);
      if (period < 1 || period > std::numeric_limits<std::uint32_t>::max()) {
        refusal = kPeriodNotPositive;
        return false;
      }
      // The limits are counts per period: scaled so their rates per second stay.
      min_packets_ = min_packets_ * period / mean_period_;
      max_packets_ = max_packets_ * period / mean_period_;
      mean_period_ = static_cast<std::uint32_t>(period);
      ResetWindow(Clock::Now().TickCount());
      return true;
    }
    case kMaxPackets:
    case kMinPackets: {
      if (v < 0) {
        refusal = kRateNegative;
        return false;
      }
      (item == kMaxPackets ? max_packets_ : min_packets_) = v * 0.001 * mean_period_;
      return true;
    }
  }
  return false;
}

}  // namespace pagora
