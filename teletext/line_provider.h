// Suppliers of the packets of one VBI line: a page line served by the page transmission,
// or a line reserved for raw packet services. The VBIManager owns them and calls Fill on
// the generator thread, under its mutex, once per field of the provider's line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "teletext/ttx_packet.h"

namespace pagora {

class PageTransmissionManager;
class EnhancedPacketHandler;

// The packet area of one line (MRAG and 40 data bytes), and the slot the card takes per
// line: clock run-in 0x55 0x55, framing code, packet.
using LinePacket = std::span<std::uint8_t, kPacketSize>;
inline constexpr std::size_t kVbiSlotSize = 3 + kPacketSize;

class LineProvider {
 public:
  explicit LineProvider(std::uint32_t line) : line_(line) {}
  virtual ~LineProvider() = default;
  LineProvider(const LineProvider&) = delete;
  LineProvider& operator=(const LineProvider&) = delete;

  // Writes the line's packet for this field; false leaves the line blank.
  virtual bool Fill(LinePacket packet, std::uint32_t field, std::uint32_t now) = 0;

  std::uint32_t Line() const { return line_; }

 private:
  std::uint32_t line_ = 0;
};

class PageLineProvider final : public LineProvider {
 public:
  // last_line: this is the last page line of its field, where a new page may start.
  PageLineProvider(std::uint32_t line, PageTransmissionManager& manager, bool last_line)
      : LineProvider(line), manager_(&manager), last_line_(last_line) {}

  // Always sends something: a page packet, a header, a shared packet or a filler.
  bool Fill(LinePacket packet, std::uint32_t field, std::uint32_t now) override;

  bool IsLastLine() const { return last_line_; }

 private:
  PageTransmissionManager* manager_;
  bool last_line_ = false;
};

// A line reserved for raw packet services; the handlers naming the line share it in turn.
class EnhancedPacketLineProvider final : public LineProvider {
 public:
  explicit EnhancedPacketLineProvider(std::uint32_t line) : LineProvider(line) {}

  bool Fill(LinePacket packet, std::uint32_t field, std::uint32_t now) override;

  void AddHandler(EnhancedPacketHandler* handler);
  // False when the handler does not serve this line.
  bool RemoveHandler(const EnhancedPacketHandler* handler);
  bool HasHandler(const EnhancedPacketHandler* handler) const;
  std::size_t HandlerCount() const { return handlers_.size(); }

 private:
  std::vector<EnhancedPacketHandler*> handlers_;  // not owned
  std::size_t round_robin_ = 0;
};

}  // namespace pagora
