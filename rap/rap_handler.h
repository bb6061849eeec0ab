// One configured raw packet (RAP) service: an enhanced packet handler with a ring of
// 42-byte packets that RAP clients fill and the field pass empties, under a maximum
// rate and with a request to be forced out below a minimum rate, both counted over a
// sliding window of "Mean Periode": the packets taken in the last Mean Periode, kept in
// kWindowBuckets buckets, so that no window of that length carries more than about
// "Max Packets" × "Mean Periode" (one bucket's worth more at most).
//
// Threads: PutPackets and the configuration operations run on the main thread;
// NeedsForcing, TakePacket and NoteUnusedOpportunity on the generator thread under the
// VBIManager mutex. The ring is single-producer, single-consumer: each side writes its
// slot completely before it publishes its index (release) and reads the other side's
// index once per operation (acquire), so PutPackets never takes the VBIManager mutex.
// The configuration setters change what the generator thread reads: callers hold the
// VBIManager mutex around them (the configuration items do).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/rate_counter.h"
#include "teletext/enhanced_packet_handler.h"
#include "teletext/ttx_packet.h"

namespace pagora {

class RAPHandler final : public EnhancedPacketHandler {
 public:
  using Pck42 = std::array<std::uint8_t, kPacketSize>;

  // Item ids of the service's own configuration items.
  static constexpr int kMaxBufferSize = 1000;
  static constexpr int kMeanPeriode = 1001;
  static constexpr int kMaxPackets = 1002;
  static constexpr int kMinPackets = 1003;

  static constexpr std::size_t kCreationCapacity = 50;
  static constexpr std::uint32_t kCreationMeanPeriod = 60000;  // ms
  static constexpr double kCreationMaxPackets = 9999;          // per mean period

  // Refusal texts of the setters.
  static constexpr std::string_view kSizeTooSmall = "Size must be greater than 2";
  static constexpr std::string_view kSizeNotWhole = "Size must be a whole number";
  static constexpr std::string_view kNotANumber = "Value must be a number";
  static constexpr std::string_view kPeriodNotPositive = "Mean Periode must be greater than 0";
  static constexpr std::string_view kRateNegative = "Rate must not be negative";
  static constexpr std::string_view kUnknownItem = "Unknown item";

  RAPHandler(std::string name, bool share_page_lines, Sequence lines,
             std::size_t capacity = kCreationCapacity);
  ~RAPHandler() override;

  // The handler of that name among the existing RAP handlers (names compared without
  // regard to case), or null: an enhanced packet handler that is not one of these is
  // not a RAP service. Main thread only.
  static RAPHandler* Find(std::string_view name);

  // Stores all packets (count = packets.size() / 42) or none; false when they do not
  // fit. packets.size() must be a multiple of 42.
  bool PutPackets(std::span<const std::uint8_t> packets);
  std::size_t Capacity() const { return capacity_; }
  std::size_t Waiting() const;
  // Packets that fit now.
  std::size_t Free() const { return capacity_ - 1 - Waiting(); }
  // For the monitor: the buffer's fill and the packets PutPackets refused for want of room.
  std::size_t BufferedPackets() const override { return Waiting(); }
  std::size_t BufferCapacity() const override { return capacity_ - 1; }
  std::uint64_t RefusedPackets() const override { return refused_.load(std::memory_order_relaxed); }

  std::optional<std::string> GetConfigValue(int item) const override;
  bool SetConfigValue(int item, std::string_view value) override;
  // As SetConfigValue, with the refusal text.
  bool SetConfigItem(int item, std::string_view value, std::string_view& refusal) override;

  bool NeedsForcing(std::uint32_t now) override;
  bool TakePacket(LinePacket packet, std::uint32_t now) override;
  bool NoteUnusedOpportunity(std::uint32_t field, std::uint32_t now) override;

  std::uint32_t MeanPeriod() const { return mean_period_; }
  // Packets per mean period.
  double MaxPackets() const { return max_packets_; }
  double MinPackets() const { return min_packets_; }

 private:
  static constexpr std::size_t kWindowBuckets = 20;
  // Packets taken in the last mean period (to a bucket's length).
  std::uint32_t TakenInWindow(std::uint32_t now);
  void ResetWindow(std::uint32_t now);

  std::unique_ptr<Pck42[]> slots_;
  std::size_t capacity_ = 0;
  std::atomic<std::uint32_t> read_{0};
  std::atomic<std::uint32_t> write_{0};
  std::atomic<std::uint64_t> refused_{0};
  std::uint32_t mean_period_ = kCreationMeanPeriod;
  double min_packets_ = 0;
  double max_packets_ = kCreationMaxPackets;
  // The sliding window: packets taken per bucket, the bucket now being filled and when
  // it started. Fixed size: the field pass allocates nothing.
  std::array<std::uint32_t, kWindowBuckets> buckets_{};
  std::size_t bucket_ = 0;
  std::uint32_t bucket_start_ = 0;
  std::uint32_t in_window_ = 0;
};

}  // namespace pagora
