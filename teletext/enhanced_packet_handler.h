// One raw packet service that sends 42-byte packets in VBI lines of its own or in spare
// page-line capacity. The packet operations run on the generator thread under the
// VBIManager mutex and must not block; the configuration operations run on the main
// thread. The RAP handler derives from this base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/rate_counter.h"
#include "teletext/line_provider.h"
#include "teletext/sequence.h"

namespace pagora {

class EnhancedPacketHandler {
 public:
  // lines: the VBI lines of the service; ignored for allocation when it shares page lines.
  EnhancedPacketHandler(std::string name, bool share_page_lines, Sequence lines);
  virtual ~EnhancedPacketHandler() = default;
  EnhancedPacketHandler(const EnhancedPacketHandler&) = delete;
  EnhancedPacketHandler& operator=(const EnhancedPacketHandler&) = delete;

  // Configuration values of the service's items; the base knows none.
  virtual std::optional<std::string> GetConfigValue(int item) const;
  virtual bool SetConfigValue(int item, std::string_view value);
  // As SetConfigValue, with the text of a refusal (empty when the service gives none).
  virtual bool SetConfigItem(int item, std::string_view value, std::string_view& refusal) {
    refusal = {};
    return SetConfigValue(item, value);
  }

  // True when the service is below its guaranteed rate and has a packet waiting.
  virtual bool NeedsForcing(std::uint32_t now) = 0;
  // Writes a packet when the service wants to send one now.
  virtual bool TakePacket(LinePacket packet, std::uint32_t now) = 0;
  // An opportunity to send went unused; counts it and answers false.
  virtual bool NoteUnusedOpportunity(std::uint32_t field, std::uint32_t now) = 0;

  const std::string& Name() const { return name_; }
  bool SharesPageLines() const { return share_page_lines_; }
  const Sequence& Lines() const { return lines_; }
  bool IsAllocated() const { return allocated_; }

  RateCounter& SentCounter() { return sent_; }
  RateCounter& UnusedCounter() { return unused_; }
  // A buffered service: the packets it holds, how many it can hold, and the packets it
  // refused since the start for want of room. 0 for a service without a buffer.
  virtual std::size_t BufferedPackets() const { return 0; }
  virtual std::size_t BufferCapacity() const { return 0; }
  virtual std::uint64_t RefusedPackets() const { return 0; }

  // Every raw packet any handler sends, process-wide (the RAP handler counts into it).
  // Generator thread and readers under the VBIManager mutex.
  static RateCounter& AllSentCounter();

 protected:
  RateCounter sent_{60000};
  RateCounter unused_{60000};

 private:
  friend class EnhancedPacketManager;

  std::string name_;
  bool share_page_lines_ = false;
  Sequence lines_;
  bool allocated_ = false;
};

}  // namespace pagora
